// The window's settings file. Nothing is kept between runs yet: the window starts with
// empty fields and writes nothing.
#include "untQnlClientU.h"

void TfrmQnlClientU::LoadSettings() {}

void TfrmQnlClientU::SaveSettings() {}
