# Man pages for the tools, made from their own --help and --version by
# help2man at build time, so a page never says other than the tool does, and
# installed with the rest (share/man/man1). Without help2man (scripts/setup
# installs it) a build goes on without them and says so. The sanitizer and
# fuzz builds leave them out: they would run the instrumented tools to make
# text that the normal build makes already.
find_program(VX_HELP2MAN help2man)
if(CMAKE_BUILD_TYPE MATCHES "^(Asan|Tsan)$" OR VX_FUZZ)
  set(VX_MAN_PAGES_DEFAULT OFF)
elseif(VX_HELP2MAN)
  set(VX_MAN_PAGES_DEFAULT ON)
else()
  set(VX_MAN_PAGES_DEFAULT OFF)
  message(STATUS "help2man not found: the tools' man pages are left out (scripts/setup installs it)")
endif()
option(VX_MAN_PAGES "Make and install man pages for vxplay, vxprobe and vxreg (help2man)"
  ${VX_MAN_PAGES_DEFAULT})

if(VX_MAN_PAGES)
  if(NOT VX_HELP2MAN)
    message(FATAL_ERROR "VX_MAN_PAGES needs help2man (apt-get install help2man)")
  endif()
  set(VX_MAN_DIR ${PROJECT_BINARY_DIR}/man)
  set(vxplay_summary "play a media file through the VX source filter")
  set(vxprobe_summary "show what the VX source filter exposes for a media file")
  set(vxreg_summary "register DirectShow filter modules and look at what is registered")
  set(pages)
  foreach(tool vxplay vxprobe vxreg)
    if(NOT TARGET ${tool})
      continue()
    endif()
    set(page ${VX_MAN_DIR}/${tool}.1)
    # The tools print their versions with the module's: built first.
    add_custom_command(OUTPUT ${page}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${VX_MAN_DIR}
      COMMAND ${CMAKE_COMMAND} -E env VX_REGISTRY=${VX_MAN_DIR}/unused-registry.db
        ${VX_HELP2MAN} --no-info --no-discard-stderr --section=1
        "--name=${${tool}_summary}" --output=${page} $<TARGET_FILE:${tool}>
      DEPENDS ${tool} VXMFSourceReader
      COMMENT "Making the man page of ${tool}"
      VERBATIM)
    list(APPEND pages ${page})
  endforeach()
  add_custom_target(vx_man_pages ALL DEPENDS ${pages})
  install(FILES ${pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  vx_mark_installed(vx_man_pages)
endif()
