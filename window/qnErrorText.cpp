#include "qnErrorText.h"

std::string ErrorExplanation(const std::string& Kind, int32_t Code)
{
    if (Kind == "ConnectError") {
        if (Code == 10049)
            return "\r\n* Usually means: you typed in an invalid or non-existing Host. It also "
                   "occurs when you change the Host name to a valid one after getting a 11001 "
                   "error: in this case, hit 'connect' once more.";
        if (Code == 10061)
            return "\r\n* Which usually means: the server is not online (or is too busy).";
        return "\r\n* This error occured while attempting to connect to the server.";
    }
    if (Kind == "SendError") return "\r\n* This error occured while sending text to the server.";
    if (Kind == "ReceiveError")
        return "\r\n* This error occured while receiving text from the server.";
    if (Kind == "DisconnectError")
        return "\r\n* This error occured while disconnecting from the server.";
    if (Kind == "UnknownError")
        return "\r\n* This error does not fit in the categories: Connect, Send, Receive, "
               "Disconnect.";
    return {};
}

std::string UntrappedExplanation(const std::string& Data)
{
    return Data.find("(11001)") != std::string::npos
               ? "\r\n* Usually means: you typed in an invalid or non-existing Host."
               : "\r\n* Sounds bad :(";
}
