# The chat page in web/ is plain JavaScript modules, a style sheet and an HTML file: no build
# step and no Node at build time. The build copies it beside the server as web/, where GET / on
# the WebSocket port serves it from.
file(GLOB_RECURSE KORV_WEB_FILES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/web/*)
set(KORV_WEB_STAMP ${CMAKE_BINARY_DIR}/web.stamp)
add_custom_command(OUTPUT ${KORV_WEB_STAMP}
    # Removed first, so that a file deleted from web/ does not stay behind in the build.
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${CMAKE_BINARY_DIR}/web
    COMMAND ${CMAKE_COMMAND} -E copy_directory ${CMAKE_SOURCE_DIR}/web ${CMAKE_BINARY_DIR}/web
    COMMAND ${CMAKE_COMMAND} -E touch ${KORV_WEB_STAMP}
    DEPENDS ${KORV_WEB_FILES}
    COMMENT "Copying the chat page into the program directory")
add_custom_target(korv_web ALL DEPENDS ${KORV_WEB_STAMP})
# Install.cmake and Package.cmake take the copy in the build along.
