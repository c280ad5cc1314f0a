# What the lessons' page promises a learner who builds a lesson by hand:
# each exercise's outcome with this build's compiler, and on Linux each
# one-line command exactly as the pages print it. Both compile with the
# compiler on their own, so they need a POSIX shell and g++ or clang.
if(CMAKE_HOST_UNIX AND NOT CMAKE_CROSSCOMPILING AND CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    add_test(NAME lessons.exercises
        COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/exercises.sh ${CMAKE_CURRENT_SOURCE_DIR}/README.md
            ${CMAKE_CXX_COMPILER} ${CMAKE_CXX_COMPILER_ID})
    set_tests_properties(lessons.exercises PROPERTIES LABELS lesson TIMEOUT 300)
endif()
# The lines run g++ and clang++ from the PATH, as a learner would, and the
# page gives them for Linux; without either compiler the test is skipped.
if(CMAKE_HOST_SYSTEM_NAME STREQUAL "Linux" AND NOT CMAKE_CROSSCOMPILING)
    add_test(NAME lessons.one_line
        COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/oneline_check.sh ${CMAKE_CURRENT_SOURCE_DIR}/README.md
            ${CMAKE_CURRENT_SOURCE_DIR}/README.zh-CN.md)
    set_tests_properties(lessons.one_line PROPERTIES LABELS lesson SKIP_RETURN_CODE 77 TIMEOUT 300)
endif()
