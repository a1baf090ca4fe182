#include "engine/http_sources/http/http_content_type.h"

#include <cstring>
#include <mutex>

std::map<std::string, std::string> http_content_type::_content_types;
std::map<std::string, std::string> http_content_type::_file_types;

namespace {

struct TypeRow {
  const char* type;
  const char* extensions;  // blank-separated; "" for none
  const char* file_type;   // the extension the type maps back to; nullptr for none
};

const TypeRow kTypes[] = {
    {"application/andrew-inset", ".ez", ".ez"},
    {"application/mac-binhex40", ".hqx", ".hqx"},
    {"application/mac-compactpro", ".cpt", ".cpt"},
    {"application/msword", ".doc", ".doc"},
    {"application/octet-stream", ".bin .dms .lha .lzh .exe .class .so .dll", ".FUZZY_TYPE"},
    {"application/oda", ".oda", ".oda"},
    {"application/pdf", ".pdf", ".pdf"},
    {"application/postscript", ".ps .ai .eps", ".ps"},
    {"application/smil", ".smi .smil", ".smi"},
    {"application/vnd.android.package-archive", ".apk", ".apk"},
    {"application/vnd.mif", ".mif", ".mif"},
    {"application/vnd.ms-excel", ".xls", ".xls"},
    {"application/vnd.ms-powerpoint", ".ppt", ".ppt"},
    {"application/vnd.openxmlformats-officedocument.presentationml.presentation", ".pptx", ".pptx"},
    {"application/vnd.openxmlformats-officedocument.presentationml.slideshow", ".ppsx", ".ppsx"},
    {"application/vnd.openxmlformats-officedocument.presentationml.template", ".potx", ".potx"},
    {"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet", ".xlsx", ".xlsx"},
    {"application/vnd.openxmlformats-officedocument.spreadsheetml.template", ".xltx", ".xltx"},
    {"application/vnd.openxmlformats-officedocument.wordprocessingml.template", ".docx", ".docx"},
    {"application/vnd.rn-realmedia", ".rm", ".rm"},
    {"application/vnd.rn-realmedia-vbr", ".rmvb", ".rmvb"},
    {"application/vnd.wap.wbxml", ".wbxml", ".wbxml"},
    {"application/vnd.wap.wmlc", ".wmlc", ".wmlc"},
    {"application/vnd.wap.wmlscriptc", ".wmlsc", ".wmlsc"},
    {"application/x-bcpio", ".bcpio", ".bcpio"},
    {"application/x-cdlink", ".vcd", ".vcd"},
    {"application/x-chess-pgn", ".pgn", ".pgn"},
    {"application/x-cpio", ".cpio", ".cpio"},
    {"application/x-csh", ".csh", ".csh"},
    {"application/x-director", ".dcr .dir .dxr", ".dcr"},
    {"application/x-dvi", ".dvi", ".dvi"},
    {"application/x-futuresplash", ".spl", ".spl"},
    {"application/x-gtar", ".gtar", ".gtar"},
    {"application/x-hdf", ".hdf", ".hdf"},
    {"application/x-iso9660-image", ".iso", ".iso"},
    {"application/x-javascript", ".js", ".js"},
    {"application/x-koan", ".skp .skd .skt .skm", ".skp"},
    {"application/x-latex", ".latex", ".latex"},
    {"application/x-netcdf", ".nc .cdf", nullptr},
    {"application/x-sh", ".sh", ".sh"},
    {"application/x-shar", ".shar", ".shar"},
    {"application/x-shockwave-flash", ".swf", ".swf"},
    {"application/x-stuffit", ".sit", ".sit"},
    {"application/x-sv4cpio", ".sv4cpio", ".sv4cpio"},
    {"application/x-sv4crc", ".sv4crc", ".sv4crc"},
    {"application/x-tar", ".tar", ".tar"},
    {"application/x-tcl", ".tcl", ".tcl"},
    {"application/x-tex", ".tex", ".tex"},
    {"application/x-texinfo", ".texi .texinfo", ".texinfo"},
    {"application/x-troff", ".t .tr .roff", ".t"},
    {"application/x-troff-man", ".man", ".man"},
    {"application/x-troff-me", ".me", ".me"},
    {"application/x-troff-ms", ".ms", ".ms"},
    {"application/x-ustar", ".ustar", ".ustar"},
    {"application/x-wais-source", ".src", ".src"},
    {"application/xhtml+xml", ".xhtml .xht", ".xhtml"},
    {"application/zip", ".zip", ".zip"},
    {"audio/basic", ".au .snd", ".au"},
    {"audio/midi", ".midi .mid .kar", ".midi"},
    {"audio/mpeg", ".mp3 .mpga .mp2", ".mp3"},
    {"audio/vnd.rn-realaudio", ".ra", ".ra"},
    {"audio/x-aiff", ".aif .aiff .aifc", ".aiff"},
    {"audio/x-mpegurl", ".m3u", ".m3u"},
    {"audio/x-pn-realaudio", ".ram", ".rm"},
    {"audio/x-pn-realaudio-plugin", ".arpm", ".arpm"},
    {"audio/x-realaudio", "", ".ra"},
    {"audio/x-wav", ".wav", ".wav"},
    {"chemical/x-pdb", ".pdb", ".pdb"},
    {"chemical/x-xyz", ".xyz", ".xyz"},
    {"image/bmp", ".bmp", ".bmp"},
    {"image/gif", ".gif", ".gif"},
    {"image/ief", ".ief", ".ief"},
    {"image/jpeg", ".jpg .jpeg .jpe", ".jpg"},
    {"image/png", ".png", ".png"},
    {"image/tiff", ".tiff .tif", ".tiff"},
    {"image/vnd.djvu", ".djv .djvu", ".djv"},
    {"image/vnd.wap.wbmp", ".wbmp", ".wbmp"},
    {"image/x-cmu-raster", ".ras", ".ras"},
    {"image/x-portable-anymap", ".pnm", ".pnm"},
    {"image/x-portable-bitmap", ".pbm", ".pbm"},
    {"image/x-portable-graymap", ".bgm", ".bgm"},
    {"image/x-portable-pixmap", ".ppm", ".ppm"},
    {"image/x-rgb", ".rgb", ".rgb"},
    {"image/x-xbitmap", ".xbm", ".xbm"},
    {"image/x-xpixmap", ".xpm", ".xpm"},
    {"image/x-xwindowdump", ".xwd", ".xwd"},
    {"model/iges", ".igs .iges", ".igs"},
    {"model/mesh", ".msh .mesh .silo", ".msh"},
    {"model/vrml", ".wrl .vrml", nullptr},
    {"text/css", ".css", ".css"},
    {"text/html", ".html .htm .php .asp .aspx .jsp", ".html"},
    {"text/plain", ".txt .asc", ".txt"},
    {"text/richtext", ".rtx", ".rtx"},
    {"text/rtf", ".rtf", ".rtf"},
    {"text/script", ".cgi", nullptr},
    {"text/sgml", ".sgm .sgml", ".sgm"},
    {"text/tab-separated-values", ".tsv", ".tsv"},
    {"text/vnd.wap.wml", ".wml", ".wml"},
    {"text/vnd.wap.wmlscript", ".wmls", ".wmls"},
    {"text/x-setext", ".etx", ".etx"},
    {"text/xml", ".xml .xsl", ".xml"},
    {"video/mpeg", ".mpg .mpeg .mpe", ".mpg"},
    {"video/mpeg4", ".mp4", ".mp4"},
    {"video/quicktime", ".qt .mov", ".qt"},
    {"video/vnd.mpegurl", ".mxu", ".mxu"},
    {"video/x-flv", ".flv", nullptr},
    {"video/x-matroska", ".mkv", ".mkv"},
    {"video/x-ms-asf", ".asf", ".asf"},
    {"video/x-ms-wmv", ".wmv", ".wmv"},
    {"video/x-msvideo", ".avi", ".avi"},
    {"video/x-sgi-movie", ".movie", ".movie"},
    {"x-conference/x-cooltalk", ".ice", ".ice"},
};

// The engine's own unfinished-download file: its extension word and the second word
// of its type, put together at run time so that the type reads
// "application/x-" + kTypeWord + kExtensionWord.
const char kExtensionWord[] = "zvtd";
const char kTypeWord[] = "fetchwell-";

std::string own_extension() { return std::string(".") + kExtensionWord; }
std::string own_type() { return std::string("application/x-") + kTypeWord + kExtensionWord; }

std::once_flag g_contentTypesOnce;
std::once_flag g_fileTypesOnce;

}  // namespace

void http_content_type::init_content_types() {
  for (const TypeRow& row : kTypes) {
    const char* p = row.extensions;
    while (*p) {
      size_t n = std::strcspn(p, " ");
      _content_types[std::string(p, n)] = row.type;
      p += n;
      while (*p == ' ') ++p;
    }
  }
  _content_types[own_extension()] = own_type();
}

void http_content_type::init_file_types() {
  for (const TypeRow& row : kTypes)
    if (row.file_type != nullptr) _file_types[row.type] = row.file_type;
  _file_types[own_type()] = own_extension();
}

std::string http_content_type::get_content_type(const std::string& extension) {
  std::call_once(g_contentTypesOnce, [] {
    if (_content_types.empty()) init_content_types();
  });
  auto it = _content_types.find(extension);
  return it == _content_types.end() ? std::string() : it->second;
}

std::string http_content_type::get_file_type(const std::string& contentType) {
  std::call_once(g_fileTypesOnce, [] {
    if (_file_types.empty()) init_file_types();
  });
  auto it = _file_types.find(contentType);
  return it == _file_types.end() ? std::string() : it->second;
}

std::string http_content_type::get_content_type_by_name(const std::string& name) {
  size_t dot = name.rfind('.');
  if (dot == std::string::npos) return std::string();
  return get_content_type(name.substr(dot));
}
