# Install rules and the Debian package. Layout under any prefix:
#   libexec/korvi/      korvi-translate, korvi-llm-translate and the rules file
#                       beside them (where the service looks first)
#   lib/korvi/          llama.cpp's libraries, private to korvi-llm-translate
#   lib/                libKorviAX.so.1 -> libKorviAX.so.1.0.0, libKorviAX.so
#   include/            korvi_ax.h, korvi_ax_sim.h
#   lib/pkgconfig/      korvi-ax.pc
#   lib/cmake/KorviAX/  the package for find_package(KorviAX)
#   share/doc/korvi/    README and docs
# Every path written into an installed file is relative to that file, so the
# tree can be unpacked anywhere (DESTDIR, dpkg -x) and still works.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(KORVI_INSTALL_HELPERDIR ${CMAKE_INSTALL_LIBEXECDIR}/korvi)
set(KORVI_INSTALL_PRIVATELIBDIR ${CMAKE_INSTALL_LIBDIR}/korvi)

# ---- libKorviAX -------------------------------------------------------------------------

# The ABI version: the major number changes with any incompatible change to
# the exported functions, the minor one when functions are added.
set(KORVI_AX_VERSION 1.0.0)
set(KORVI_AX_SOVERSION 1)
set_target_properties(KorviAX PROPERTIES VERSION ${KORVI_AX_VERSION} SOVERSION ${KORVI_AX_SOVERSION})

# The target names its headers by their source folder, which an installed
# target cannot carry: that folder is for the build tree only.
get_target_property(korvi_ax_includes KorviAX INTERFACE_INCLUDE_DIRECTORIES)
set(korvi_ax_interface_includes "")
foreach(dir IN LISTS korvi_ax_includes)
  if(dir MATCHES "^\\$<")
    list(APPEND korvi_ax_interface_includes "${dir}")
  else()
    list(APPEND korvi_ax_interface_includes "$<BUILD_INTERFACE:${dir}>")
  endif()
endforeach()
list(APPEND korvi_ax_interface_includes "$<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>")
set_property(TARGET KorviAX PROPERTY INTERFACE_INCLUDE_DIRECTORIES "${korvi_ax_interface_includes}")

install(TARGETS KorviAX EXPORT KorviAXTargets LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
# The test-support header goes along: the library exports the krsim_
# functions, and on Linux a host developer drives the simulated desktop with
# them (without it, those symbols have no declaration).
install(FILES
  ${PROJECT_SOURCE_DIR}/native/ax/include/korvi_ax.h
  ${PROJECT_SOURCE_DIR}/native/ax/include/korvi_ax_sim.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

set(KORVI_AX_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/KorviAX)
install(EXPORT KorviAXTargets NAMESPACE KorviAX:: DESTINATION ${KORVI_AX_CMAKEDIR})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/KorviAXConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/KorviAXConfig.cmake
  INSTALL_DESTINATION ${KORVI_AX_CMAKEDIR})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/KorviAXConfigVersion.cmake
  VERSION ${KORVI_AX_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES
  ${CMAKE_CURRENT_BINARY_DIR}/KorviAXConfig.cmake
  ${CMAKE_CURRENT_BINARY_DIR}/KorviAXConfigVersion.cmake
  DESTINATION ${KORVI_AX_CMAKEDIR})

# pkg-config finds the prefix from the file's own folder.
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  set(KORVI_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
else()
  file(RELATIVE_PATH korvi_pc_up "/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/")
  string(REGEX REPLACE "/$" "" korvi_pc_up "${korvi_pc_up}")
  set(KORVI_PC_PREFIX "\${pcfiledir}/${korvi_pc_up}")
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/korvi-ax.pc.in ${CMAKE_CURRENT_BINARY_DIR}/korvi-ax.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/korvi-ax.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# ---- The two services -----------------------------------------------------------------

install(TARGETS korvi-translate korvi-llm-translate RUNTIME DESTINATION ${KORVI_INSTALL_HELPERDIR})
install(FILES ${PROJECT_SOURCE_DIR}/native/llm-translate/rules/translation-rules.json
  DESTINATION ${KORVI_INSTALL_HELPERDIR})

# llama.cpp from third_party/llama (not from the system): its libraries go to
# a private folder, all together, since libllama loads its CPU backends from
# its own folder at run time. The service finds them through a run path
# relative to itself.
set(korvi_llama_links "")
if(TARGET korvi_llama_runtime)
  get_target_property(korvi_llama_links korvi_llama_runtime INTERFACE_LINK_LIBRARIES)
endif()
if("korvi_prebuilt_llama" IN_LIST korvi_llama_links)
  file(GLOB korvi_llama_libraries ${KORVI_LLAMA_DIR}/lib/lib*.so)
  install(FILES ${korvi_llama_libraries} DESTINATION ${KORVI_INSTALL_PRIVATELIBDIR})
  install(FILES ${KORVI_LLAMA_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR} RENAME llama.cpp-LICENSE)
  file(RELATIVE_PATH korvi_llama_rpath "/${KORVI_INSTALL_HELPERDIR}" "/${KORVI_INSTALL_PRIVATELIBDIR}")
  # The build links llama with an -rpath to third_party/llama/lib, which
  # CMake's own install step keeps; the installed service gets exactly the
  # relative run path, nothing else.
  install(CODE "file(RPATH_SET FILE \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${KORVI_INSTALL_HELPERDIR}/$<TARGET_FILE_NAME:korvi-llm-translate>\"
                   NEW_RPATH \"\$ORIGIN/${korvi_llama_rpath}\")")
endif()

# ---- Documentation ------------------------------------------------------------------------

install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
file(GLOB korvi_docs ${PROJECT_SOURCE_DIR}/docs/*.md)
install(FILES ${korvi_docs} DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs)

# ---- Debian package (cpack -G DEB) ------------------------------------------------------

set(CPACK_PACKAGE_NAME korvi)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Korvi")
set(CPACK_PACKAGE_CONTACT "Korvi developers <dev@korvi.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Korvi native side: translation services and the accessibility library")
set(CPACK_PACKAGE_DESCRIPTION
  "korvi-translate and korvi-llm-translate, the translation services the Korvi host starts, and libKorviAX, the library it loads to read and edit the focused text field.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
# Shared-library dependencies (ICU, the C++ runtime, and whatever the desktop
# backend links) are read from the built files by dpkg-shlibdeps; llama's
# libraries are the package's own.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# A shlibs file, so that packages linking libKorviAX depend on this one.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
# The Apertium language pairs are data the service runs through the engine's
# programs; no tool can find them in the binaries.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "apertium-fra-cat, apertium-eng-cat")
set(CPACK_GENERATOR DEB)
include(CPack)
