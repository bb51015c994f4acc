// A face of the platform under test, with a fresh scratch directory as the current directory of C:.
//
// Each face type offers (the conformance suite is typed over them):
//   static constexpr const char* name;
//   Face();                              a fresh, empty current directory on drive C:
//   platform::Dos& dos();
//   std::string current_dos_directory(); e.g. "C:\\TMP\\KVL12345" (upper-case, backslashes, no trailing one)
//   void put_file(std::string_view relative, std::string_view bytes, Mode mode = Mode::normal);
//   void make_directory(std::string_view relative);
//   std::optional<std::string> file_bytes(std::string_view relative);   nullopt when absent
//   bool exists(std::string_view relative);
//   std::string printer_bytes();         what the first printer received
//   void make_printer_unusable();        the first printer can no longer be reached
//   bool can_show(Outsider what);          whether the face can make it (the host: another owner needs root)
//   void make_outsider(std::string_view relative, Outsider what);
//   void replace_behind(std::string_view relative, std::string_view bytes);  another program saves by rename
//   void append_behind(std::string_view relative, std::string_view bytes);   another program appends
//   void end_run();                      the run ends as its process would: what it deleted is gone
//                                        (the host keeps a deleted file under its name until then)
// Relative names use '/' between parts and are spelled as a user would create them (the host keeps
// the spelling, the simulation stores the 8.3 form).
#pragma once

namespace korvelin::testing {

enum class Mode { normal,
                  read_only };

// What other users and programs do to a file: it belongs to another user, it has a second name,
// or another run holds its lock.
enum class Outsider { other_owner,
                      second_link,
                      locked_by_another_run };

}  // namespace korvelin::testing
