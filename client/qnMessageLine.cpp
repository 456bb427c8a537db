#include "qnMessageLine.h"

#include "untCalc1.h"

TqnMessageLine ParseMessageLine(const std::string& Line)
{
    TqnMessageLine m;
    std::string rest;
    m.Head = Trim(SplitAt(Line, ":", m.Payload, 0));
    m.Code = SplitAt(m.Head, "_", rest, 0);
    m.Name = SplitAt(rest, ",", m.Extra, 0);
    return m;
}

TqnSREFields ParseSREFields(const std::string& Payload)
{
    TqnSREFields f;
    std::string rest = Payload;
    f.Delay = StrToIntDef(SplitAt(rest, ",", rest, 1), 0);
    f.Port = StrToIntDef(SplitAt(rest, ",", rest, 1), 0);
    f.Host = SplitAt(rest, ",", rest, 1);
    if (f.Host == "0") f.Host.clear();
    f.Login = SplitAt(rest, ",", rest, 1);
    f.Password = SplitAt(rest, ",", rest, 1);
    return f;
}
