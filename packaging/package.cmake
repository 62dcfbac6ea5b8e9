# The systemd unit, the package documentation and the Debian package; on
# Windows, the zip instead.
if(WIN32)
  include(${CMAKE_CURRENT_LIST_DIR}/windows_zip.cmake)
  return()
endif()

#
# The unit names the node by its installed path, which is only known when
# installing (cmake --install --prefix, or CPack's /usr), so it is written
# then, into the build tree, and installed from there.
set(KESTRUNE_PACKAGING_DIR ${CMAKE_CURRENT_LIST_DIR})
set(KESTRUNE_UNIT_FILE ${CMAKE_BINARY_DIR}/packaging/kestruned.service)
install(CODE "
  set(KESTRUNE_INSTALLED_NODE \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/kestruned\")
  configure_file(\"${KESTRUNE_PACKAGING_DIR}/kestruned.service.in\" \"${KESTRUNE_UNIT_FILE}\" @ONLY)
")
install(FILES ${KESTRUNE_UNIT_FILE} DESTINATION lib/systemd/system)

# A stripped install (CPack's) also drops the compilers' version strings in
# .comment, as Debian's own stripping does; strip alone keeps them.
install(CODE "
  if(CMAKE_INSTALL_DO_STRIP)
    execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.comment
                    \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/kestruned\" COMMAND_ERROR_IS_FATAL ANY)
  endif()
")

# kestrune_gzip(SOURCE NAME): SOURCE compressed into the build tree's
# packaging/NAME as Debian wants documentation: the most, with no time stamp
# inside. Made again when SOURCE changes.
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/packaging)
function(kestrune_gzip source name)
  execute_process(COMMAND gzip -9 -n -c ${source} OUTPUT_FILE ${CMAKE_BINARY_DIR}/packaging/${name} COMMAND_ERROR_IS_FATAL ANY)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${source})
endfunction()

# Debian looks for these under /usr/share/doc/<package>/. The package has no
# upstream apart from itself, so its changelog is changelog.gz.
kestrune_gzip(${KESTRUNE_PACKAGING_DIR}/debian/changelog changelog.gz)
install(FILES ${KESTRUNE_PACKAGING_DIR}/debian/copyright ${CMAKE_BINARY_DIR}/packaging/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
kestrune_gzip(${KESTRUNE_PACKAGING_DIR}/kestruned.8 kestruned.8.gz)
install(FILES ${CMAKE_BINARY_DIR}/packaging/kestruned.8.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man8)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kestruned)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Kestrune maintainers <maintainers@users.noreply.c-seed-2a25a6fe.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "node daemon of the Kestrune proof-of-work chain")
# The extended description; CPack puts the summary above it as the synopsis.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "The node of a small proof-of-work chain whose value moves in shielded
notes signed with ML-DSA-87. It listens for peers on TCP port 3018 and
answers JSON-RPC on TCP port 8545.

The package ships a hardened systemd unit, kestruned.service, which keeps
the node's state under /var/lib/kestruned. The unit is neither enabled nor
started on installation.")
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# dpkg-shlibdeps names the C library and the OpenSSL runtime the node was linked against.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${KESTRUNE_PACKAGING_DIR}/debian/postinst
    ${KESTRUNE_PACKAGING_DIR}/debian/prerm
    ${KESTRUNE_PACKAGING_DIR}/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
