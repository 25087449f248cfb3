# The Debian package korvane-ircd (cpack -G DEB, made by scripts/package). The programs live in
# /usr/lib/korvane-ircd and default to the program directory /var/lib/korvane, which the unit
# passes too and where the server keeps its database, log and login file. The language files there
# are links to the package's own copies, so an upgrade brings new texts; Rank.cfg and MOTD.txt are
# the administrator's and are put there by the postinst script only when missing.
set(KORV_PACKAGE_PROGRAMS /usr/lib/korvane-ircd)
set(KORV_PACKAGE_DATA /usr/share/korvane-ircd)
set(KORV_PACKAGE_DIR /var/lib/korvane)
set(KORV_PACKAGE_DOCS /usr/share/doc/korvane-ircd)
set(KORV_PACKAGE_MAINTAINER "KorvaneIRCD maintainers <maintainers@korvane.example>")

target_compile_definitions(korv_common PRIVATE KORV_PROGRAM_DIR="${KORV_PACKAGE_DIR}")

install(TARGETS KorvaneIRCD kdbcheck chanstats DESTINATION ${KORV_PACKAGE_PROGRAMS})
if(TARGET Console)
    install(TARGETS Console DESTINATION ${KORV_PACKAGE_PROGRAMS})
endif()
file(GLOB KORV_LANGUAGE_FILES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/data/*.lng)
install(FILES ${KORV_LANGUAGE_FILES} ${CMAKE_SOURCE_DIR}/data/Rank.cfg ${CMAKE_SOURCE_DIR}/data/MOTD.txt
        DESTINATION ${KORV_PACKAGE_DATA})
install(DIRECTORY DESTINATION ${KORV_PACKAGE_DIR})
foreach(language ${KORV_LANGUAGE_FILES})
    get_filename_component(name ${language} NAME)
    install(CODE "file(CREATE_LINK ${KORV_PACKAGE_DATA}/${name} \"\$ENV{DESTDIR}${KORV_PACKAGE_DIR}/${name}\" SYMBOLIC)")
endforeach()

# The chat page lives with the package's data; the program directory's web folder is a link to
# it, so an upgrade brings the new page.
install(CODE "
    if(EXISTS \"${CMAKE_BINARY_DIR}/web\")
        file(INSTALL \"${CMAKE_BINARY_DIR}/web\" DESTINATION \"\$ENV{DESTDIR}${KORV_PACKAGE_DATA}\")
        file(CREATE_LINK ${KORV_PACKAGE_DATA}/web \"\$ENV{DESTDIR}${KORV_PACKAGE_DIR}/web\" SYMBOLIC)
    endif()")

# The units name the programs and the program directory of the package.
foreach(unit KvIrcd.service KvIrcd-chanstats.service KvIrcd-chanstats.timer)
    install(CODE "
        file(READ \"${CMAKE_SOURCE_DIR}/packaging/${unit}\" text)
        string(REPLACE \"--dir /opt/korvane\" \"--dir ${KORV_PACKAGE_DIR}\" text \"\${text}\")
        string(REPLACE \"/opt/korvane/\" \"${KORV_PACKAGE_PROGRAMS}/\" text \"\${text}\")
        file(WRITE \"\$ENV{DESTDIR}/lib/systemd/system/${unit}\" \"\${text}\")")
endforeach()

# Debian wants the copyright and a compressed changelog with every package.
string(TIMESTAMP KORV_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
set(KORV_MAINTAINER ${KORV_PACKAGE_MAINTAINER})
configure_file(${CMAKE_SOURCE_DIR}/packaging/debian/changelog.in ${CMAKE_BINARY_DIR}/package/changelog @ONLY)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/debian/copyright ${CMAKE_SOURCE_DIR}/README.md
        DESTINATION ${KORV_PACKAGE_DOCS})
install(CODE "
    file(MAKE_DIRECTORY \"\$ENV{DESTDIR}${KORV_PACKAGE_DOCS}\")
    execute_process(COMMAND gzip -9nc \"${CMAKE_BINARY_DIR}/package/changelog\"
                    OUTPUT_FILE \"\$ENV{DESTDIR}${KORV_PACKAGE_DOCS}/changelog.gz\" COMMAND_ERROR_IS_FATAL ANY)")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME korvane-ircd)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "KorvaneIRCD")
set(CPACK_PACKAGE_CONTACT ${KORV_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${KORV_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT) # korvane-ircd_<version>_<arch>.deb
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "IRC server with built-in services for a small community")
set(CPACK_PACKAGE_DESCRIPTION
    "KorvaneIRCD is a self-contained IRC server with NickServ, ChanServ, MemoServ,
OperServ, StatServ and Global built in, a record database for everything
registered, TLS, and texts in English and German.

The package holds the server, the administration console, kdbcheck to check
the database, chanstats for a web page of the channel statistics, and the
systemd unit KvIrcd, which runs the server as the user korvane in the program
directory /var/lib/korvane. Nothing is started at installation.")
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The libraries the programs link come in as Debian's packages; adduser makes the system user.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "adduser")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${CMAKE_SOURCE_DIR}/packaging/debian/postinst
    ${CMAKE_SOURCE_DIR}/packaging/debian/prerm
    ${CMAKE_SOURCE_DIR}/packaging/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_STRIP_FILES TRUE)
include(CPack)
