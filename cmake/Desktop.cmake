# The desktop parts: the administration program Console and the server's tray icon, both Qt 6
# Widgets. Without Qt the server builds alone and always runs headless; its core never uses Qt.
# Network (the console's name lookup) and DBus (finding a notification area) come with Widgets in
# qt6-base-dev.
find_package(Qt6 6.2 COMPONENTS Widgets Network DBus QUIET)
if(NOT Qt6_FOUND)
    message(STATUS "Qt 6 Widgets not found (package qt6-base-dev): building without Console and the tray icon")
    return()
endif()

# Qt's headers are system headers here, so our strict warnings apply to our code only.
function(korv_link_qt name)
    foreach(module ${ARGN})
        target_link_libraries(${name} PUBLIC Qt6::${module})
        get_target_property(qt_includes Qt6::${module} INTERFACE_INCLUDE_DIRECTORIES)
        target_include_directories(${name} SYSTEM PUBLIC ${qt_includes})
    endforeach()
endfunction()

function(korv_qt_library name)
    korv_library(${name} ${ARGN})
    korv_link_qt(${name} Widgets)
endfunction()

# Runs our own event loop inside Qt's, the program icon and the display check.
korv_qt_library(korv_desktop desktop)
target_link_libraries(korv_desktop PUBLIC korv_net)

korv_qt_library(korv_console console)
korv_link_qt(korv_console Network)
target_link_libraries(korv_console PUBLIC korv_desktop korv_net korv_common korv_stats)

# The console's statistics page draws bar charts with Qt Charts (qt6-charts-dev) when it is
# installed and shows the same figures as tables otherwise; KORV_CHARTS=OFF builds the tables.
option(KORV_CHARTS "Draw the console's statistics with Qt Charts when it is installed" ON)
if(KORV_CHARTS)
    find_package(Qt6 6.2 QUIET COMPONENTS Charts)
endif()
if(KORV_CHARTS AND TARGET Qt6::Charts)
    target_link_libraries(korv_console PUBLIC Qt6::Charts)
    get_target_property(chart_includes Qt6::Charts INTERFACE_INCLUDE_DIRECTORIES)
    target_include_directories(korv_console SYSTEM PUBLIC ${chart_includes})
    target_compile_definitions(korv_console PUBLIC KORV_WITH_CHARTS)
else()
    message(STATUS "Qt 6 Charts not used (package qt6-charts-dev): the console's statistics page shows tables")
endif()

add_executable(Console app/Console.cpp)
target_link_libraries(Console PRIVATE korv_console korv_warnings)

# The tray icon waits for a notification area: one of the StatusNotifier kind shows up on D-Bus,
# one of the X kind as the owner of an X selection (libxcb, which Qt's own X support brings).
find_library(KORV_XCB_LIBRARY xcb)
find_path(KORV_XCB_INCLUDE xcb/xcb.h)
korv_qt_library(korv_tray server/tray)
korv_link_qt(korv_tray DBus)
target_link_libraries(korv_tray PUBLIC korv_desktop korv_server)
if(KORV_XCB_LIBRARY AND KORV_XCB_INCLUDE)
    target_link_libraries(korv_tray PRIVATE ${KORV_XCB_LIBRARY})
    target_include_directories(korv_tray SYSTEM PRIVATE ${KORV_XCB_INCLUDE})
    target_compile_definitions(korv_tray PRIVATE KORV_WITH_XCB)
else()
    message(STATUS "libxcb not found (package libxcb1-dev): the tray icon finds only StatusNotifier trays started late")
endif()

# The same tray as the plugin korvane-tray.so beside the server, which loads it at run time: the
# server itself links no Qt, and the desktop package brings the plugin. The plugin holds the tray
# and desktop code only; the event loop, its timers and the program directory it uses are the
# server's, which the executable exports for it (cmake/TrayPlugin.symbols).
file(GLOB KORV_TRAY_PLUGIN_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/server/tray/*.cpp ${CMAKE_SOURCE_DIR}/desktop/*.cpp)
add_library(korvane-tray MODULE ${KORV_TRAY_PLUGIN_SOURCES})
set_target_properties(korvane-tray PROPERTIES PREFIX "" LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
target_include_directories(korvane-tray PRIVATE ${CMAKE_SOURCE_DIR})
target_link_libraries(korvane-tray PRIVATE korv_warnings)
korv_link_qt(korvane-tray Widgets DBus)
if(KORV_XCB_LIBRARY AND KORV_XCB_INCLUDE)
    target_link_libraries(korvane-tray PRIVATE ${KORV_XCB_LIBRARY})
    target_include_directories(korvane-tray SYSTEM PRIVATE ${KORV_XCB_INCLUDE})
    target_compile_definitions(korvane-tray PRIVATE KORV_WITH_XCB)
endif()
# A server built here finds its plugin beside it.
add_dependencies(KorvaneIRCD korvane-tray)
