# Copies the chat page into the program directory's web folder: the bundle in web/dist when it
# was built, otherwise web/ itself (plain files without a build step). Nothing there: no folder,
# and the server says the page is not installed. Run at every build, so a page built later is
# picked up; unchanged files keep their times, so their ETags stay.
#   cmake -DSOURCE=<repository>/web -DTARGET=<build>/web -P CopyWeb.cmake
set(from "")
if(EXISTS "${SOURCE}/dist/index.html")
    set(from "${SOURCE}/dist")
elseif(EXISTS "${SOURCE}/index.html")
    set(from "${SOURCE}")
endif()
if(from STREQUAL "")
    return()
endif()
file(COPY "${from}/" DESTINATION "${TARGET}"
     PATTERN "node_modules" EXCLUDE
     PATTERN ".*" EXCLUDE
     PATTERN "package*.json" EXCLUDE
     PATTERN "*.md" EXCLUDE)
