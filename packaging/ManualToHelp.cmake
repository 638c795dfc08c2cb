# SPDX-License-Identifier: GPL-3.0-or-later
# Makes the offline help from the manual pages: one HTML page per manual
# page (mandoc), an index naming each, and our style sheet, in OUTPUT.
# Run as: cmake -DMANDOC=... -DSOURCE=<folder of pages> -DPAGES=a.1;b.8
#   -DSTYLE=help.css -DOUTPUT=<folder> -P ManualToHelp.cmake
# For a translation (-DLANGUAGE=de), PAGES are the translated pages in
# SOURCE, OTHERS the pages that have no translation: they are linked from the
# English help one folder up.
if(LANGUAGE STREQUAL "de")
    set(_title "Quorvex-Hilfe")
    set(_name_section "BEZEICHNUNG")
    set(_html_language "de")
    set(_untranslated " (auf Englisch)")
    set(_intro "<p>Quorvex schützt Ihren Desktop mit der ClamAV-Engine: Es prüft, was Sie auf sein
Fenster ziehen oder in seiner Liste der zu prüfenden Orte führen, verschiebt
infizierte Dateien in die Quarantäne oder in den Papierkorb und wieder zurück,
hält die Virendefinitionen aktuell, prüft nach Zeitplan, und sein Wächter,
Quorvex Sentry, überwacht gewählte Ordner von der Leiste aus.</p>
<p>Diese Seiten sind das Handbuch, das Quorvex mitbringt, damit es sich auch
ohne Netzwerk lesen lässt.</p>")
else()
    set(_title "Quorvex Help")
    set(_name_section "NAME")
    set(_html_language "en")
    set(_untranslated "")
    set(_intro "<p>Quorvex guards your desktop with the ClamAV engine: it scans what you drop
on its window or keep in its list of places to scan, moves infected files to
the quarantine or the Trash and back again, keeps the virus definitions
current, scans on a schedule, and its agent, Quorvex Sentry, watches chosen
folders from the panel.</p>
<p>These pages are the manual that comes with Quorvex, so that they can be
read without a network.</p>")
endif()
cmake_minimum_required(VERSION 3.21)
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
    foreach(other ${PAGES} ${OTHERS})
        set(_target "${other}.html")
        if(other IN_LIST OTHERS)
            set(_target "../${other}.html")
        endif()
        string(REGEX MATCH "^(.*)\\.([0-9])$" _ ${other})
        string(REPLACE "<b>${CMAKE_MATCH_1}</b>(${CMAKE_MATCH_2})"
            "<a href=\"${_target}\"><b>${CMAKE_MATCH_1}</b>(${CMAKE_MATCH_2})</a>" _html "${_html}")
    endforeach()
    # Every page leads back to the index.
    string(REPLACE "<body>" "<body>\n<nav><a href=\"index.html\">${_title}</a></nav>" _html "${_html}")
    file(WRITE ${OUTPUT}/${page}.html "${_html}")

    # The index names each page by its NAME line.
    file(STRINGS ${SOURCE}/${page} _lines ENCODING UTF-8)
    set(_summary "")
    set(_next FALSE)
    foreach(line IN LISTS _lines)
        if(_next)
            set(_summary "${line}")
            break()
        endif()
        if(line MATCHES "^\\.SH +\"?${_name_section}")
            set(_next TRUE)
        endif()
    endforeach()
    string(REPLACE "\\-" "-" _summary "${_summary}")
    string(REGEX REPLACE "^([^ ]+) +- +" "" _description "${_summary}")
    string(REGEX MATCH "^(.*)\\.([0-9])$" _ ${page})
    string(APPEND _entries
        "<li><a href=\"${page}.html\"><b>${CMAKE_MATCH_1}</b>(${CMAKE_MATCH_2})</a> &mdash; ${_description}</li>\n")
endforeach()

foreach(other ${OTHERS})
    string(REGEX MATCH "^(.*)\\.([0-9])$" _ ${other})
    string(APPEND _entries
        "<li><a href=\"../${other}.html\"><b>${CMAKE_MATCH_1}</b>(${CMAKE_MATCH_2})</a>${_untranslated}</li>\n")
endforeach()

file(WRITE ${OUTPUT}/index.html "<!DOCTYPE html>
<html lang=\"${_html_language}\">
<head>
  <meta charset=\"utf-8\"/>
  <meta name=\"viewport\" content=\"width=device-width, initial-scale=1.0\"/>
  <link rel=\"stylesheet\" href=\"${_style}\" type=\"text/css\" media=\"all\"/>
  <title>${_title}</title>
</head>
<body>
<h1>${_title}</h1>
${_intro}
<ul>
${_entries}</ul>
</body>
</html>
")
