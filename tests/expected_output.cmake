# The program's two lines, as expected_output.txt spells them: read, checked
# and handed on here alone, for the tests' header and the shell checks alike.
#   include(expected_output.cmake)   then escape_expected_lines(<variable>):
#       the lines, escapes as written, in a list, the record line first
#   cmake -P tests/expected_output.cmake
#       prints them, escapes as written, one a line (tests/expected_output.sh
#       turns them into the bytes)
# A file that is not two such lines stops the configure, or the script, with
# what is wrong.

set(escape_expected_output_file ${CMAKE_CURRENT_LIST_DIR}/expected_output.txt)

function(escape_expected_lines result)
    set(file ${escape_expected_output_file})
    file(READ ${file} text)
    # A semicolon would split a line of the list below in two.
    if(text MATCHES ";")
        message(FATAL_ERROR "${file}: a semicolon, which must be spelled \\x3b")
    endif()
    # Lines end in LF, or in CR LF where a checkout has made them so.
    string(REGEX REPLACE "\r?\n" ";" file_lines "${text}")
    set(lines "")
    foreach(line IN LISTS file_lines)
        if(line STREQUAL "" OR line MATCHES "^#")
            continue()
        endif()
        # Only what a C++ literal and bash's printf %b read alike: printable
        # ASCII but the quote and the backslash, and \xHH.
        if(NOT line MATCHES "^([]-~ !#-[]|\\\\x[0-9a-fA-F][0-9a-fA-F])+$")
            message(FATAL_ERROR "${file}: not printable ASCII and \\xHH alone: ${line}")
        endif()
        list(APPEND lines "${line}")
    endforeach()
    list(LENGTH lines count)
    if(NOT count EQUAL 2)
        message(FATAL_ERROR "${file}: ${count} lines, not the record line and the task line")
    endif()
    set(${result} "${lines}" PARENT_SCOPE)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
    escape_expected_lines(lines)
    foreach(line IN LISTS lines)
        execute_process(COMMAND ${CMAKE_COMMAND} -E echo "${line}")
    endforeach()
endif()
