// Short texts of the result codes a user meets: what a task's failure, a refused
// command or a query answers, from every family (the task layer's negative codes, the
// engine API's 9xxx, the runtime's and the data side's 111xxx, the sources' 119xxx and
// the HTTP statuses as 130000 + status). One table for the service, its command line
// and the engine's own reports. Header only, so the command line takes it without
// linking the runtime.
#pragma once

#include <cstddef>
#include <cstdint>

// Pairs a result code with its short English text. Both tables use this type, but their codes
// differ in meaning: kWyrCodeTexts holds full result codes, while kWyrHttpStatusTexts holds bare
// HTTP statuses that wyr_code_text() reaches by subtracting 130000. Texts may repeat, as 111151 to
// 111156 show, so a text cannot be turned back into its code. The pointers refer to string
// literals, which last for the whole program and must not be freed.
struct WyrCodeText {
  int64_t code;
  const char* text;
};

// Sorted by code.
inline constexpr WyrCodeText kWyrCodeTexts[] = {
    {-6010, "the same source is a member of a group"},
    {-6009, "the torrent file is gone"},
    {-6001, "a task for the same source exists"},
    {-27, "already completed, nothing changed"},
    {-26, "renaming on disk failed"},
    {-25, "file name longer than 255 bytes"},
    {-23, "the decoded link is too long"},
    {-22, "the link does not decode"},
    {-21, "no play address for this file"},
    {-20, "invalid file name"},
    {-16, "blocked file suffix"},
    {-15, "task kind not allowed"},
    {-14, "task not completed"},
    {-13, "the engine refused"},
    {-10, "torrent path without a folder"},
    {-9, "folder cannot be made"},
    {-3, "no such task"},
    {-2, "out of memory or unreadable input"},
    {-1, "refused, bad argument or not initialised"},
    {0, "ok"},
    {530, "login refused"},  // an FTP server's reply to the login, as a source's result
    {9000, "success"},
    {9102, "engine not initialised"},
    {9104, "no such task"},
    {9105, "the task is stopped"},
    {9106, "the task is already downloading"},
    {9107, "the task has not been started"},
    {9108, "the task is still downloading"},
    {9111, "too many tasks"},
    {9112, "bad argument"},
    {9113, "address scheme not supported"},
    {9115, "a path and a name are needed"},
    {9117, "engine start failed"},
    {9118, "the task has finished"},
    {9120, "the task is not idle"},
    {9121, "not supported for this kind of task"},
    {9122, "the task refuses the source"},
    {9123, "not available in this build"},
    {9125, "file name longer than 255 bytes"},
    {9126, "a folder name longer than 255 bytes"},
    {9127, "path longer than 1023 bytes"},
    {9128, "another task writes the same file"},
    {9129, "no file name from the server"},
    {9131, "speed limit below the minimum"},
    {9302, "the torrent file cannot be read"},
    {9305, "the link does not decode"},
    {9400, "play server unavailable"},
    {9401, "the play server refused the file"},
    {9402, "no play address for this file"},
    {9403, "no play address"},
    {9404, "the file path is not absolute"},
    {9502, "the decoded link is too long"},
    {111025, "engine stopping"},
    {111026, "out of memory"},
    {111031, "the task's memory budget is used up"},
    {111048, "no socket available"},
    {111057, "not supported for this kind of task"},
    {111077, "host name does not resolve"},
    {111083, "folder cannot be made"},
    {111085, "disk full"},
    {111087, "the server sent bytes past the file's end"},
    {111120, "path longer than 1023 characters"},
    {111124, "the progress record belongs to other content"},
    {111125, "the progress record belongs to another address"},
    {111127, "writing the file failed"},
    {111128, "the file cannot be created or opened"},
    {111131, "the progress record is damaged"},
    {111132, "a record cannot be read whole"},
    {111133, "writing the file failed (short write)"},
    {111135, "the progress record is damaged"},
    {111136, "not found at its address, or redirected in a loop"},
    {111143, "the progress record has no data file"},
    {111148, "no source found"},
    {111149, "the server says the file does not exist"},
    {111150, "the file changed on the server; started over"},
    {111151, "every source is restricted"},
    {111152, "every source is restricted"},
    {111153, "every source is restricted"},
    {111154, "every source is restricted"},
    {111155, "every source is restricted"},
    {111156, "every source is restricted"},
    {111169, "TLS handshake failed"},
    {111170, "socket failure"},
    {111171, "connection failed"},
    {111175, "server closed the connection"},
    {111176, "no data from any source for too long"},
    {111177, "file larger than 100 GiB"},
    {111180, "certificate not trusted"},
    {111181, "certificate for another host"},
    {111182, "connection refused"},
    {111305, "the file size cannot be read"},
    {114013, "data after the file was finished"},
    {115009, "the query hub did not answer"},
    {115031, "the query hub's name does not resolve"},
    {115032, "cannot connect to the query hub"},
    {119203, "host name does not resolve"},
    {119204, "host name lookup timed out"},
    {119206, "connection failed"},
    {119207, "connection timed out"},
    {119208, "receiving failed"},
    {119209, "the server stopped sending"},
    {119211, "the server ignored the range asked"},
    {119213, "bad chunked body"},
    {119214, "the file does not exist on the server"},
    {119215, "bad chunked body"},
    {119216, "bad chunked body"},
    {119217, "too many redirects"},
    {119218, "the file vanished from the server"},
    {119220, "not modified"},
    {119221, "proxy login needed"},
    {119222, "bad redirect"},
    {119223, "the server's answers disagree"},
    {119224, "the server sent an empty body"},
    {119226, "a redirect changed the host"},
    {119227, "FTP active mode cannot listen"},
    {119233, "address scheme not supported"},
    {119235, "sending timed out"},
    {119240, "the request cannot be built from this address"},
    {119241, "the compressed answer cannot be taken"},
    {119242, "the answer's content coding is not supported"},
    {119243, "bad Content-Length"},
    {199200, "response head too long"},
};

// The HTTP status texts of 130000 + status (the common ones).
inline constexpr WyrCodeText kWyrHttpStatusTexts[] = {
    {400, "bad request"},   {401, "login refused"},        {403, "forbidden"},
    {404, "not found"},     {405, "method not allowed"},   {407, "proxy login needed"},
    {408, "request timed out"}, {410, "gone"},             {416, "range not satisfiable"},
    {429, "too many requests"}, {500, "server error"},     {502, "bad gateway"},
    {503, "service unavailable"}, {504, "gateway timed out"},
};

// Compares each entry with the one before it, so the loop starts at 1. Equal neighbours fail as
// well as descending ones, which is how a code entered twice is found. Codes are signed, so the
// negative ones come first and in rising order: -27 stands before -26.
constexpr bool wyr_code_texts_sorted() {
  for (size_t i = 1; i < sizeof kWyrCodeTexts / sizeof kWyrCodeTexts[0]; ++i)
    if (kWyrCodeTexts[i - 1].code >= kWyrCodeTexts[i].code)
      return false;
  return true;
}
// Evaluated while compiling, so a misplaced entry stops the build instead of hiding codes from the
// search at run time. Putting 9105 before 9104, for example, would fail here. Only kWyrCodeTexts
// is checked; the HTTP table is read from front to back and may stand in any order.
static_assert(wyr_code_texts_sorted(), "the code texts are looked up by halving: keep them sorted, once each");

// The text of a code; nullptr for one the table does not know (an HTTP status outside
// the list above answers "HTTP error").
constexpr const char* wyr_code_text(int64_t code) {
  // The range searched is lo up to but not including hi. Entries before lo are known to be below
  // code, and entries from hi on are known to be equal or above.
  size_t lo = 0, hi = sizeof kWyrCodeTexts / sizeof kWyrCodeTexts[0];
  while (lo < hi) {
    // mid is always less than hi, so either branch shrinks the range and the loop ends.
    const size_t mid = (lo + hi) / 2;
    // An entry that is not below code may be the match itself, so the other branch keeps it as the
    // new hi instead of stepping past it.
    if (kWyrCodeTexts[mid].code < code)
      lo = mid + 1;
    else
      hi = mid;
  }
  // lo now marks the first entry not below code, which need not be a match: for 1 it is the entry
  // for 530, and the codes differ. For a code above the last entry, such as 200000, lo equals the
  // table size, so the bound must be tested before the entry is read.
  if (lo < sizeof kWyrCodeTexts / sizeof kWyrCodeTexts[0] && kWyrCodeTexts[lo].code == code)
    return kWyrCodeTexts[lo].text;
  // Reached only when the main table has no entry, so an exact entry there would win over the HTTP
  // texts. Both ends are excluded, which admits statuses 1 to 599: 130404 is looked up as 404 and
  // gives "not found", while 130000 and 130600 fall through to nullptr.
  if (code > 130000 && code < 130600) {
    for (const WyrCodeText& s : kWyrHttpStatusTexts)
      if (s.code == code - 130000)
        return s.text;
    // A status in the range without a text of its own still gets an answer: 130418 ends here,
    // since 418 is not listed.
    return "HTTP error";
  }
  // Callers must test for null before printing, for instance to show the bare number instead.
  return nullptr;
}
