# The program directory the tests and the fuzz targets start a server in: the shipped English
# language file, so that they check the texts users get, beside the small MOTD.txt and Rank.cfg of
# tests/fixtures. Copied when CMake runs and again whenever one of the files changes.
function(korv_test_fixtures destination)
    file(GLOB fixtures CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/fixtures/*)
    foreach(file ${fixtures} ${CMAKE_SOURCE_DIR}/data/English.lng)
        get_filename_component(name ${file} NAME)
        configure_file(${file} ${destination}/${name} COPYONLY)
    endforeach()
endfunction()
