# cmake --install puts the programs and the default data into one program directory, by default
# /opt/korvane, which is where packaging/KvIrcd.service runs the server from. KORV_PACKAGE lays
# them out for the Debian package instead (scripts/package builds it).
option(KORV_PACKAGE "Lay the installation out for the Debian package (cpack -G DEB)" OFF)
if(KORV_PACKAGE)
    include(${CMAKE_CURRENT_LIST_DIR}/Package.cmake)
    return()
endif()

if(CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT)
    set(CMAKE_INSTALL_PREFIX /opt/korvane CACHE PATH "Program directory of the installed server" FORCE)
endif()

install(TARGETS KorvaneIRCD kdbcheck chanstats DESTINATION .)
if(TARGET Console)
    install(TARGETS Console korvane-tray DESTINATION .)
endif()
file(GLOB KORV_LANGUAGE_FILES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/data/*.lng)
install(FILES ${KORV_LANGUAGE_FILES} DESTINATION .)
# The chat page, when the build has one.
install(CODE "
    if(EXISTS \"${CMAKE_BINARY_DIR}/web\")
        file(INSTALL \"${CMAKE_BINARY_DIR}/web\" DESTINATION \"\${CMAKE_INSTALL_PREFIX}\")
    endif()")
# The operator edits the ranks and the message of the day; a reinstall keeps his versions.
# (file(INSTALL) adds DESTDIR itself.)
foreach(edited Rank.cfg MOTD.txt)
    install(CODE "
        if(NOT EXISTS \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${edited}\")
            file(INSTALL \"${CMAKE_SOURCE_DIR}/data/${edited}\" DESTINATION \"\${CMAKE_INSTALL_PREFIX}\")
        endif()")
endforeach()
# The units name the program directory; they are written for the prefix actually used.
foreach(unit KvIrcd.service KvIrcd-chanstats.service KvIrcd-chanstats.timer)
    install(CODE "
        file(READ \"${CMAKE_SOURCE_DIR}/packaging/${unit}\" text)
        string(REPLACE \"/opt/korvane\" \"\${CMAKE_INSTALL_PREFIX}\" text \"\${text}\")
        file(WRITE \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${unit}\" \"\${text}\")
        message(STATUS \"Installing: \$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${unit}\")")
endforeach()
