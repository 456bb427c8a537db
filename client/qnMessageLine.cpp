// SPDX-License-Identifier: MIT
#include "qnMessageLine.h"

#include "untCalc1.h"

#include <string_view>

TqnMessageLine ParseMessageLine(const std::string& Line)
{
    // Views into the line, so that each field is built once: this runs for every line received.
    using View = std::string_view;
    const View line(Line);
    const size_t colon = line.find(':');
    // Without a colon the count is npos, so the whole line becomes the head and the payload stays
    // empty.
    View head = line.substr(0, colon);
    const View payload = colon == View::npos ? View() : line.substr(colon + 1);
    while (!head.empty() && IsTrimByte(static_cast<unsigned char>(head.front()))) head.remove_prefix(1);
    while (!head.empty() && IsTrimByte(static_cast<unsigned char>(head.back()))) head.remove_suffix(1);
    // Searching the trimmed head alone leaves "_" and "," in the payload untouched: "BCR_Max,x:
    // a_b" gives Code "BCR", Name "Max", Extra "x" and Payload " a_b", its blank kept.
    const size_t underscore = head.find('_');
    const View rest = underscore == View::npos ? View() : head.substr(underscore + 1);
    const size_t comma = rest.find(',');
    const View extra = comma == View::npos ? View() : rest.substr(comma + 1);
    return {std::string(head), std::string(head.substr(0, underscore)), std::string(rest.substr(0, comma)),
            std::string(extra), std::string(payload)};
}

TqnSREFields ParseSREFields(const std::string& Payload)
{
    TqnSREFields f;
    std::string rest = Payload;
    // Each call takes the next field off the front of rest, so these statements must stay in the
    // order of the wire format.
    f.Delay = StrToIntDef(SplitAt(rest, ",", rest, 1), 0);
    f.Port = StrToIntDef(SplitAt(rest, ",", rest, 1), 0);
    f.Host = SplitAt(rest, ",", rest, 1);
    if (f.Host == "0") f.Host.clear();
    f.Login = SplitAt(rest, ",", rest, 1);
    f.Password = SplitAt(rest, ",", rest, 1);
    return f;
}

std::string ChatLine(const std::string& Bot, const std::string& Text)
{
    std::string line;
    // Reserves the exact length, so the appends need no regrowth: "USU_Max:Hi" takes 3 + 1 + 3 + 1
    // + 2 = 10 bytes.
    line.reserve(std::char_traits<char>::length(qnCode::Chat) + 1 + Bot.size() + 1 + Text.size());
    return line.append(qnCode::Chat).append(1, '_').append(Bot).append(1, ':').append(Text);
}
