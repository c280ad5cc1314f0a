// The program's two lines, spelled as bytes so that a source or execution
// charset fault shows up as a failure rather than agreeing with itself.
#pragma once

#include <string>

inline const std::string expectedRecordLine =
    "\xe9\x97\xad\xe5\x8c\x85\xe6\x8d\x95\xe8\x8e\xb7\xe5\x8f\x98\xe9\x87\x8f\xef\xbc\x9a"
    "{Name:Closure Person Age:30}\n";
inline const std::string expectedTaskLine =
    "\xe5\x8d\x8f\xe7\xa8\x8b\xe9\x97\xad\xe5\x8c\x85\xe6\x8d\x95\xe8\x8e\xb7\xef\xbc\x9a"
    "100\n";
