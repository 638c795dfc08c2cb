# SPDX-License-Identifier: GPL-3.0-or-later
# Makes the offline help from the manual pages: one HTML page per manual
# page (mandoc), an index naming each, and our style sheet, in OUTPUT.
# Run as: cmake -DMANDOC=... -DSOURCE=<folder of pages> -DPAGES=a.1;b.8
#   -DSTYLE=help.css -DOUTPUT=<folder> -P ManualToHelp.cmake
file(REMOVE_RECURSE ${OUTPUT})
file(MAKE_DIRECTORY ${OUTPUT})
file(COPY ${STYLE} DESTINATION ${OUTPUT})
get_filename_component(_style ${STYLE} NAME)

set(_entries "")
foreach(page ${PAGES})
    execute_process(COMMAND ${MANDOC} -Thtml -Wstop,warning -Ostyle=${_style} ${SOURCE}/${page}
        OUTPUT_VARIABLE _html RESULT_VARIABLE _result ERROR_VARIABLE _errors)
    if(NOT _result EQUAL 0)
        message(FATAL_ERROR "mandoc could not read ${page}: ${_errors}")
    endif()
    # A reference to another of our pages becomes a link to it.
    foreach(other ${PAGES})
        string(REGEX MATCH "^(.*)\\.([0-9])$" _ ${other})
        string(REPLACE "<b>${CMAKE_MATCH_1}</b>(${CMAKE_MATCH_2})"
            "<a href=\"${other}.html\"><b>${CMAKE_MATCH_1}</b>(${CMAKE_MATCH_2})</a>" _html "${_html}")
    endforeach()
    # Every page leads back to the index.
    string(REPLACE "<body>" "<body>\n<nav><a href=\"index.html\">Quorvex Help</a></nav>" _html "${_html}")
    file(WRITE ${OUTPUT}/${page}.html "${_html}")

    # The index names each page by its NAME line.
    file(STRINGS ${SOURCE}/${page} _lines)
    set(_summary "")
    set(_next FALSE)
    foreach(line IN LISTS _lines)
        if(_next)
            set(_summary "${line}")
            break()
        endif()
        if(line MATCHES "^\\.SH +\"?NAME")
            set(_next TRUE)
        endif()
    endforeach()
    string(REPLACE "\\-" "-" _summary "${_summary}")
    string(REGEX REPLACE "^([^ ]+) +- +" "" _description "${_summary}")
    string(REGEX MATCH "^(.*)\\.([0-9])$" _ ${page})
    string(APPEND _entries
        "<li><a href=\"${page}.html\"><b>${CMAKE_MATCH_1}</b>(${CMAKE_MATCH_2})</a> &mdash; ${_description}</li>\n")
endforeach()

file(WRITE ${OUTPUT}/index.html "<!DOCTYPE html>
<html lang=\"en\">
<head>
  <meta charset=\"utf-8\"/>
  <meta name=\"viewport\" content=\"width=device-width, initial-scale=1.0\"/>
  <link rel=\"stylesheet\" href=\"${_style}\" type=\"text/css\" media=\"all\"/>
  <title>Quorvex Help</title>
</head>
<body>
<h1>Quorvex Help</h1>
<p>Quorvex guards your desktop with the ClamAV engine: it scans what you drop
on its window or keep in its list of places to scan, moves infected files to
the quarantine or the Trash and back again, keeps the virus definitions
current, scans on a schedule, and its agent, Quorvex Sentry, watches chosen
folders from the panel.</p>
<p>These pages are the manual that comes with Quorvex, so that they can be
read without a network.</p>
<ul>
${_entries}</ul>
</body>
</html>
")
