# Fuzz targets for the scanner's and the updater's output handling; their
# seed corpora and reproducers lie in corpus/<name>/ and reproducers/<name>/.
if(COMMAND quorvex_add_fuzz_target)
    quorvex_add_fuzz_target(scanner_output ${CMAKE_CURRENT_LIST_DIR}/scanner_output.cpp LIBS quorvex_library)
    quorvex_add_fuzz_target(updater_output ${CMAKE_CURRENT_LIST_DIR}/updater_output.cpp LIBS quorvex_library)
endif()
