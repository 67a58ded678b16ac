# Installation: the programs with their man pages and completion, and the
# library with its headers, CMake package and pkg-config file; `make package`
# makes Debian packages of both. Not for the Windows build.
configure_file(${PROJECT_SOURCE_DIR}/doc/plugseal.1.in man/plugseal.1 @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/doc/crxverify.1.in man/crxverify.1 @ONLY)
# The installed programs carry neither symbols nor debug information, with
# a plain `cmake --install` as with `--strip`; the build tree keeps both.
install(CODE "set(CMAKE_INSTALL_DO_STRIP TRUE)" COMPONENT programs)
install(TARGETS plugseal crxverify_cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
        COMPONENT programs)
install(FILES ${CMAKE_BINARY_DIR}/man/plugseal.1 ${CMAKE_BINARY_DIR}/man/crxverify.1
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT programs)
install(FILES completion/plugseal.bash RENAME plugseal
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions COMPONENT programs)
install(FILES completion/crxverify.bash RENAME crxverify
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions COMPONENT programs)
install(FILES completion/_plugseal completion/_crxverify
        DESTINATION ${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions COMPONENT programs)
# The licence, where Debian keeps each package's: share/doc/PACKAGE/copyright.
install(FILES doc/copyright DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/plugseal COMPONENT programs)
install(FILES doc/copyright DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/libcrxverify-dev
        COMPONENT dev)

include(CMakePackageConfigHelpers)
set(CRXVERIFY_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/crxverify)
install(TARGETS crxverify crxcore EXPORT crxverifyTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev)
install(DIRECTORY include/crxverify DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT dev)
install(EXPORT crxverifyTargets NAMESPACE crxverify:: DESTINATION ${CRXVERIFY_CMAKE_DIR}
        COMPONENT dev)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/crxverifyConfig.cmake.in crxverifyConfig.cmake
                              INSTALL_DESTINATION ${CRXVERIFY_CMAKE_DIR})
write_basic_package_version_file(crxverifyConfigVersion.cmake COMPATIBILITY SameMinorVersion)
install(FILES ${CMAKE_BINARY_DIR}/crxverifyConfig.cmake
              ${CMAKE_BINARY_DIR}/crxverifyConfigVersion.cmake
        DESTINATION ${CRXVERIFY_CMAKE_DIR} COMPONENT dev)
# The prefix is found from the file's own place, so that the tree can be
# installed under any prefix.
file(RELATIVE_PATH PKGCONFIG_TO_PREFIX /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
configure_file(${PROJECT_SOURCE_DIR}/cmake/crxverify.pc.in crxverify.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/crxverify.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
        COMPONENT dev)

# `make package`: two Debian packages, plugseal (the programs) and
# libcrxverify-dev (the library), their dependencies found by dpkg-shlibdeps.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME plugseal)
set(CPACK_PACKAGE_CONTACT "plugseal developers <plugseal@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Signed CRX3 packages of browser plug-ins")
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL programs dev)
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PROGRAMS_PACKAGE_NAME plugseal)
set(CPACK_DEBIAN_PROGRAMS_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_DEV_PACKAGE_NAME libcrxverify-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "libssl-dev (>= 3.0), libdeflate-dev, zlib1g-dev, pkg-config")
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
include(CPack)
