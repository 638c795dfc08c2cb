# Run at install time over the installed bundles: every program in them
# (whichever targets laid them out) is stripped when the install strips, and
# none keeps a run path. Nothing is left set-user-ID or set-group-ID: rights
# are granted on the user's machine by the agents' privilege repair.
file(GLOB_RECURSE _files LIST_DIRECTORIES false "${QUORVEX_INSTALLED_BUNDLES}/*")
foreach(_file IN LISTS _files)
    if(IS_SYMLINK "${_file}")
        continue()
    endif()
    file(READ "${_file}" _magic LIMIT 4 HEX)
    if(NOT _magic STREQUAL "7f454c46")
        continue()
    endif()
    file(RPATH_REMOVE FILE "${_file}")
    if(CMAKE_INSTALL_DO_STRIP AND QUORVEX_STRIP)
        execute_process(COMMAND "${QUORVEX_STRIP}" --strip-unneeded --remove-section=.comment
            --remove-section=.note "${_file}" RESULT_VARIABLE _stripped)
        if(NOT _stripped EQUAL 0)
            message(FATAL_ERROR "Could not strip ${_file}")
        endif()
    endif()
    file(CHMOD "${_file}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
        WORLD_READ WORLD_EXECUTE)
endforeach()
