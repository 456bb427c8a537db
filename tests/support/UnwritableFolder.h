// SPDX-License-Identifier: MIT
// Runs a piece of a test with a folder that cannot be written to. As an ordinary user the
// folder is made read-only; as root (who writes anyway) the folder and its files are given to
// "nobody" and the piece runs with that effective user.
#pragma once

#include <QString>

#include <dirent.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

// False (with Why set) when the folder could not be made unwritable here; Run has not run.
inline bool RunWithUnwritableFolder(const QString& Folder, const std::function<void()>& Run, QString* Why)
{
    const std::string dir = Folder.toStdString();
    if (::geteuid() != 0) {
        if (::chmod(dir.c_str(), 0555) != 0) {
            *Why = "chmod failed";
            return false;
        }
        Run();
        ::chmod(dir.c_str(), 0700);
        return true;
    }

    const passwd* nobody = ::getpwnam("nobody");
    if (!nobody) {
        *Why = "no user nobody";
        return false;
    }
    std::vector<std::string> entries;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (const dirent* e = ::readdir(d)) {
            const std::string name = e->d_name;
            if (name != "." && name != "..") entries.push_back(dir + "/" + name);
        }
        ::closedir(d);
    }
    auto chownAll = [&](uid_t uid, gid_t gid) {
        bool ok = ::chown(dir.c_str(), uid, gid) == 0;
        for (const std::string& p : entries) ok = ::lchown(p.c_str(), uid, gid) == 0 && ok;
        return ok;
    };
    if (!chownAll(nobody->pw_uid, nobody->pw_gid) || ::chmod(dir.c_str(), 0555) != 0) {
        *Why = "chown failed";
        chownAll(0, 0);
        return false;
    }
    if (::seteuid(nobody->pw_uid) != 0) {
        *Why = "seteuid failed";
        ::chmod(dir.c_str(), 0700);
        chownAll(0, 0);
        return false;
    }
    Run();
    const bool back = ::seteuid(0) == 0;
    ::chmod(dir.c_str(), 0700);
    chownAll(0, 0);
    if (!back) qFatal("could not return to the root user");
    return true;
}
