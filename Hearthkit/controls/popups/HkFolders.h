// The folders the save-folder pop-ups list: the user's XDG folders, standardised paths,
// and a folder's display name and 16-pixel icon from GIO and the icon theme.
#pragma once

#include <optional>
#include <string>

#include "Hearthkit/HkExport.h"
#include "Hearthkit/contract/HkObject.h"

// A leading "~" (alone or before '/') becomes the home folder, then the path is
// normalised: repeated and trailing slashes, "." and ".." components go ("/.." is "/").
HK_EXPORT std::string HkStandardizePath(const std::string& path);
// $HOME when it is absolute, else GLib's home folder.
HK_EXPORT std::string HkHomeFolder();
// The XDG user folder (user-dirs.dirs read afresh), standardised; ~/fallbackName when the
// file does not name it.
HK_EXPORT std::string HkUserFolder(GUserDirectory which, const char* fallbackName);
// GIO's display name of the folder; its base name when GIO cannot read it.
HK_EXPORT std::string HkFolderDisplayName(const std::string& path);
// The folder's icon (GIO's standard::icon through the icon theme) at 16 x 16 pixels;
// the theme's "folder" icon when it has none; empty when the theme has neither.
HK_EXPORT HkImage HkFolderIcon16(const std::string& path);
// Whether a directory exists at the path (a plain file is not one).
HK_EXPORT bool HkIsDirectory(const std::string& path);
