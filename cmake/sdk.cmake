# The SDK that `cmake --install` puts in place beside the tools and the
# module: the public headers under include/vx/, the shared libraries, vx.pc
# for pkg-config and the CMake package (find_package(VX) giving VX::platform,
# VX::dshow, VX::graph and VX::VX, all three).
#
# The headers keep the tree's own layout below include/vx/ (platform/com/,
# platform/dshow/, graph/ ...) because they include one another by those
# paths; a client puts both include/ and include/vx/ on its include path
# (vx.pc and the package do) and writes #include <vx/graph/filter_graph.h>.
include(CMakePackageConfigHelpers)

set(VX_SDK_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/vx)
set(VX_SDK_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/VX)

# Public headers: COM, Win32, the DirectShow interfaces and base classes,
# the Media Foundation interfaces, the graph and its sinks. Left out: the
# platform's own implementation headers (the libavformat reader, the MF
# objects' shared implementation) and the module support, which a client of
# the shared framework has no library for.
foreach(folder com win32 dshow mf)
  file(GLOB headers ${PROJECT_SOURCE_DIR}/platform/${folder}/*.h)
  list(FILTER headers EXCLUDE REGEX "/(attributes_impl|unknown_impl|ref_count|class_factory)\\.h$")
  install(FILES ${headers} DESTINATION ${VX_SDK_INCLUDEDIR}/platform/${folder})
endforeach()
file(GLOB VX_GRAPH_HEADERS ${PROJECT_SOURCE_DIR}/graph/*.h)
install(FILES ${VX_GRAPH_HEADERS} DESTINATION ${VX_SDK_INCLUDEDIR}/graph)
# The filter's identity, at the top: <vx/vx_source_filter.h>.
install(FILES ${PROJECT_SOURCE_DIR}/module/vx_source_filter.h DESTINATION ${VX_SDK_INCLUDEDIR})

install(EXPORT VXTargets NAMESPACE VX:: FILE VXTargets.cmake DESTINATION ${VX_SDK_CMAKEDIR})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/VXConfig.cmake.in
  ${PROJECT_BINARY_DIR}/sdk/VXConfig.cmake
  INSTALL_DESTINATION ${VX_SDK_CMAKEDIR}
  PATH_VARS CMAKE_INSTALL_LIBDIR)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/sdk/VXConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/sdk/VXConfig.cmake ${PROJECT_BINARY_DIR}/sdk/VXConfigVersion.cmake
  DESTINATION ${VX_SDK_CMAKEDIR})

# vx.pc finds its prefix from where it lies (${pcfiledir}), so the tree works
# wherever `cmake --install --prefix` puts it, and its Libs carry that lib/
# as a run path: a program built with `pkg-config --cflags --libs vx` starts
# as built, with no LD_LIBRARY_PATH (the CMake package does the same through
# the imported targets' locations).
set(VX_PC_PREFIX "\${pcfiledir}")
set(pcdir ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
while(NOT pcdir STREQUAL "" AND NOT pcdir STREQUAL ".")
  string(APPEND VX_PC_PREFIX "/..")
  get_filename_component(pcdir ${pcdir} DIRECTORY)
endwhile()
configure_file(${PROJECT_SOURCE_DIR}/cmake/vx.pc.in ${PROJECT_BINARY_DIR}/sdk/vx.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/sdk/vx.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# Everything the install copies, built by one target (see vx_mark_installed).
get_property(VX_INSTALLED_TARGETS GLOBAL PROPERTY VX_INSTALLED_TARGETS)
add_custom_target(vx_installed)
add_dependencies(vx_installed ${VX_INSTALLED_TARGETS})
