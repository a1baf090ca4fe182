// http_content_type: translation between file-name extensions and MIME content types.
//
// Two process-wide maps filled once from a fixed table on first use (a one-time
// guard makes first calls from several threads safe); afterwards they are only read,
// so lookups may run on any thread. Keys compare byte for byte: ".JPG" is not ".jpg"
// and a type must be given bare ("text/html", not "text/html; charset=utf-8").
#pragma once

#include <map>
#include <string>

class http_content_type {
 public:
  http_content_type() {}
  ~http_content_type() {}

  // The type of an extension given with its leading "."; "" when unknown.
  static std::string get_content_type(const std::string& extension);
  // The extension of a bare type; "" when unknown; ".FUZZY_TYPE" for a type that names
  // no particular kind of file (the name's own extension should then be kept).
  static std::string get_file_type(const std::string& contentType);
  // The type of the text from a name's last "." to its end; "" without ".".
  static std::string get_content_type_by_name(const std::string& name);

  static void init_content_types();
  static void init_file_types();

  static std::map<std::string, std::string> _content_types;  // extension -> type
  static std::map<std::string, std::string> _file_types;     // type -> extension
};
