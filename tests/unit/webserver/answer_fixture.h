// answer_fixture - comparing answers byte for byte, their Date aside.
#pragma once

#include <string>

// An answer without the Date line that follows its status line, checked
// for the shape "Sun, 06 Nov 1994 08:49:37 GMT"; marked when it is missing.
inline std::string without_date(const std::string &answer) {
    size_t line_end = answer.find("\r\n");
    if (line_end == std::string::npos || answer.compare(line_end + 2, 6, "Date: ") != 0)
        return "(no Date) " + answer;
    size_t date = line_end + 8;
    size_t date_end = answer.find("\r\n", date);
    if (date_end == std::string::npos || date_end - date != 29 ||
        answer.compare(date_end - 4, 4, " GMT") != 0)
        return "(malformed Date) " + answer;
    return answer.substr(0, line_end + 2) + answer.substr(date_end + 2);
}
