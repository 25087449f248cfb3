# The Debian packages korvane-ircd and korvane-ircd-desktop (cpack -G DEB, made by
# scripts/package). The server package holds no Qt and pulls in no X: the console and the tray
# plugin, which link Qt, are the desktop package's, and the server loads the plugin when it is
# there (server/core/TrayPlugin.h). The programs live in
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

install(TARGETS KorvaneIRCD kdbcheck chanstats DESTINATION ${KORV_PACKAGE_PROGRAMS} COMPONENT server)
set(KORV_PACKAGE_COMPONENTS server)
if(TARGET Console)
    install(TARGETS Console DESTINATION ${KORV_PACKAGE_PROGRAMS} COMPONENT desktop)
    install(TARGETS korvane-tray DESTINATION ${KORV_PACKAGE_PROGRAMS} COMPONENT desktop)
    list(APPEND KORV_PACKAGE_COMPONENTS desktop)
endif()
file(GLOB KORV_LANGUAGE_FILES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/data/*.lng)
install(FILES ${KORV_LANGUAGE_FILES} ${CMAKE_SOURCE_DIR}/data/Rank.cfg ${CMAKE_SOURCE_DIR}/data/MOTD.txt
        DESTINATION ${KORV_PACKAGE_DATA} COMPONENT server)
install(DIRECTORY DESTINATION ${KORV_PACKAGE_DIR} COMPONENT server)
foreach(language ${KORV_LANGUAGE_FILES})
    get_filename_component(name ${language} NAME)
    install(CODE "file(CREATE_LINK ${KORV_PACKAGE_DATA}/${name} \"\$ENV{DESTDIR}${KORV_PACKAGE_DIR}/${name}\" SYMBOLIC)"
            COMPONENT server)
endforeach()
# The log grows in the program directory; logrotate moves it weekly and the reload (SIGHUP) makes
# the server start a new one.
install(FILES ${CMAKE_SOURCE_DIR}/packaging/korvane-ircd.logrotate DESTINATION /etc/logrotate.d
        RENAME korvane-ircd COMPONENT server)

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
        string(REPLACE \"ReadWritePaths=/opt/korvane\" \"ReadWritePaths=${KORV_PACKAGE_DIR}\" text \"\${text}\")
        file(WRITE \"\$ENV{DESTDIR}/lib/systemd/system/${unit}\" \"\${text}\")" COMPONENT server)
endforeach()

# Debian wants the copyright and a compressed changelog with every package.
string(TIMESTAMP KORV_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
set(KORV_MAINTAINER ${KORV_PACKAGE_MAINTAINER})
foreach(component ${KORV_PACKAGE_COMPONENTS})
    set(package korvane-ircd)
    if(component STREQUAL desktop)
        set(package korvane-ircd-desktop)
    endif()
    configure_file(${CMAKE_SOURCE_DIR}/packaging/debian/changelog.in ${CMAKE_BINARY_DIR}/package/${package}/changelog @ONLY)
    install(FILES ${CMAKE_SOURCE_DIR}/packaging/debian/copyright DESTINATION /usr/share/doc/${package}
            COMPONENT ${component})
    install(CODE "
        file(MAKE_DIRECTORY \"\$ENV{DESTDIR}/usr/share/doc/${package}\")
        execute_process(COMMAND gzip -9nc \"${CMAKE_BINARY_DIR}/package/${package}/changelog\"
                        OUTPUT_FILE \"\$ENV{DESTDIR}/usr/share/doc/${package}/changelog.gz\" COMMAND_ERROR_IS_FATAL ANY)"
            COMPONENT ${component})
endforeach()
install(FILES ${CMAKE_SOURCE_DIR}/README.md DESTINATION ${KORV_PACKAGE_DOCS} COMPONENT server)
install(DIRECTORY ${CMAKE_SOURCE_DIR}/docs/ DESTINATION ${KORV_PACKAGE_DOCS}/docs COMPONENT server
        FILES_MATCHING PATTERN "*.md")

set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL ${KORV_PACKAGE_COMPONENTS})
set(CPACK_PACKAGE_NAME korvane-ircd)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "KorvaneIRCD")
set(CPACK_PACKAGE_CONTACT ${KORV_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${KORV_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT) # <package>_<version>_<arch>.deb
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The libraries the programs link come in as Debian's packages.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_STRIP_FILES TRUE)

# The server: no Qt, no X. adduser makes the system user. logrotate, which reads the rotation file,
# is on every standard Debian installation; as a recommendation it would bring cron and a mail
# server into a minimal one.
set(CPACK_DEBIAN_SERVER_PACKAGE_NAME korvane-ircd)
set(CPACK_COMPONENT_SERVER_DESCRIPTION "IRC server with built-in services for a small community
KorvaneIRCD is a self-contained IRC server with NickServ, ChanServ, MemoServ,
OperServ, StatServ and Global built in, a record database for everything
registered, TLS, and texts in English and German.
.
The package holds the server, kdbcheck to check the database, chanstats for a
web page of the channel statistics, and the systemd unit KvIrcd, which runs
the server as the user korvane in the program directory /var/lib/korvane.
Nothing is started at installation. The administration console and the tray
icon are in korvane-ircd-desktop.")
set(CPACK_DEBIAN_SERVER_PACKAGE_DEPENDS "adduser")
set(CPACK_DEBIAN_SERVER_PACKAGE_SUGGESTS "logrotate, korvane-ircd-desktop")
set(CPACK_DEBIAN_SERVER_PACKAGE_SECTION net)
set(CPACK_DEBIAN_SERVER_PACKAGE_CONTROL_EXTRA
    ${CMAKE_SOURCE_DIR}/packaging/debian/postinst
    ${CMAKE_SOURCE_DIR}/packaging/debian/prerm
    ${CMAKE_SOURCE_DIR}/packaging/debian/postrm
    ${CMAKE_SOURCE_DIR}/packaging/debian/conffiles)

# The desktop: the console and the server's tray icon, both Qt.
set(CPACK_DEBIAN_DESKTOP_PACKAGE_NAME korvane-ircd-desktop)
set(CPACK_COMPONENT_DESKTOP_DESCRIPTION "KorvaneIRCD administration console and tray icon
The console administers a KorvaneIRCD server: its settings, users, channels
and statistics, and the service KvIrcd. With this package installed, a server
started on a desktop shows its icon in the notification area.")
set(CPACK_DEBIAN_DESKTOP_PACKAGE_DEPENDS "korvane-ircd (= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_DESKTOP_PACKAGE_SECTION net)
include(CPack)
