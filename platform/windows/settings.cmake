# Compiler and linker settings of every Windows target, the tests' programs
# included. The headers in include/ come before the project root, so that
# #include "platform/..." finds the SDK's declarations (see CMakeLists.txt).
include_directories(${CMAKE_CURRENT_LIST_DIR}/include ${PROJECT_SOURCE_DIR})

# Wide text is WCHAR (wchar_t here): TEXT("...") is L"..." with UNICODE.
# NOMINMAX keeps std::min and std::max usable after windows.h.
add_compile_definitions(UNICODE _UNICODE NOMINMAX)

# Line tables in every object, for the module's separate debug file (see
# module/CMakeLists.txt); the shipped module itself is stripped.
add_compile_options(-g1)

# One self-contained DLL: the C and C++ run-times and winpthreads are linked
# in, so the module imports nothing but the system's own DLLs.
add_link_options(-static -static-libgcc -static-libstdc++)

