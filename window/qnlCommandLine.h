// SPDX-License-Identifier: MIT
// The program's command line, --settings FILE, --help and --version, and where the settings
// file lies when no --settings is given.
#pragma once

#include <QString>
#include <QStringList>

class QCommandLineParser;

namespace qnlCommandLine {

// The options, with the program's description; shared by the two readings below.
void Describe(QCommandLineParser& Parser);

// The whole command line is judged before the window's application object exists, so that
// none of this needs a display: --help, --help-all and --version print to standard output and
// end the program with 0; a line that is not understood (an unknown option, a stray argument,
// --settings without a file name) prints why and the usage to standard error and ends it
// with 2. Returns when the program is to run.
void AnswerWithoutWindow(int Argc, char** Argv);

// --forget-key HOST:PORT removes every pin of that server from the settings file (--settings
// FILE, or the one DefaultSettingsPath gives for InstalledBinDir) with the file's own rules for
// writing, says what it did and ends the program: 0 done (also when no key was kept), 1 the
// file could not be read or written, 2 a bad command line. Needs no display. Returns when the
// option is not given.
void ForgetKeyWithoutWindow(int Argc, char** Argv, const QString& InstalledBinDir);

// The settings file named by --settings in Arguments, made absolute; empty without the
// option (and for --help, --help-all, --version). False, with Error, on a bad line.
bool SettingsOption(const QStringList& Arguments, QString* Path, QString* Error);

// --minimized in Arguments: the window starts minimized.
bool Minimized(const QStringList& Arguments);

// The settings file without --settings. Beside the program (its name with ".ini") when that
// file exists, or when the program's folder can be written and is not InstalledBinDir, the
// folder an installed copy lies in (owned by the system even where root could write it);
// otherwise "qnlClientU.ini" in ConfigFolder.
QString DefaultSettingsPath(const QString& Program, const QString& InstalledBinDir,
                            const QString& ConfigFolder);

// The user's configuration folder for this program ($XDG_CONFIG_HOME/qnlClientU, the
// application configuration location of a program named qnlClientU); empty when unknown.
QString UserConfigFolder();

// Creates Folder and the folders above it that are missing, each with mode 0700, as
// configuration folders are. False when it is not a folder afterwards.
bool MakePrivateFolder(const QString& Folder);

}  // namespace qnlCommandLine
