// Importing databases and opening one by its file name: the import
// command's choice of type, the dialog of the delimited import, the
// first-generation import through the converter "TRANSV.EXE" (run with an
// argument vector, never through a shell), and the opening of
// CurrentDatabasePath, which brings a database made from a built-in
// template to the current layout first.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/session.h"

namespace app {

// 1 first-generation database, 2 delimited file, 0 cancelled.
int AskImportType();
// The full ".VSR" name of an existing file the user typed, or empty.
void AskOldDatabaseFile(std::string& name);
// The converter's table for the "Template=" of a first-generation ".INF"
// (empty when the template is not known); DatabaseDescription from it.
void ReadOldTemplate(std::string& table, const std::string& infPath);
// The converter's table for an upper-cased "Template=" value, or empty.
std::string OldTemplateTable(const std::string& value);

// The converter found in the program directory without regard to case
// (ProgramDirectory + "TRANSV.EXE" when there is none).
std::string ConverterPath();
// What the converter is run with: the program, "/E", the text file to
// write, the source and (when there is one) the table. Each is one
// argument whatever characters it holds.
std::vector<std::string> ConverterArguments(const std::string& converter, const std::string& tmp,
                                            const std::string& source, const std::string& table);
// The converter's text file for the source: ProgramDirectory + its name +
// ".TMP".
std::string ConverterOutputPath(const std::string& source);

// How the converter is run: (arguments, exit code) -> 0 when it ran, or
// the DOS error why not.
using ConverterRunner = uint16_t (*)(const std::vector<std::string>& args, int& exitCode);

// Runs the converter on source with runner (null: the program's
// RunProgram); its text file, or empty after the box that says why.
std::string RunConverterOn(const std::string& source, ConverterRunner runner = nullptr);
// Asks for the source, then RunConverterOn; tmpName the text file or empty.
void RunConverter(std::string& tmpName);

// The whole first-generation import of the main menu: the source asked
// for, the new database ProgramDirectory + its name + ".DAT" (an existing
// one replaced only when the user agrees; never over the source's own
// layout file), the converter, the import, its text file erased, the new
// database opened.
void FirstGenerationImport(const SessionWiring& wiring);

// The " Import Options " dialog of the delimited import; true when the
// import made the new database (CurrentDatabasePath names it).
bool ImportDelimitedDialog(const SessionWiring& wiring);

// The main menu's "Import A Database".
void ImportDatabaseCommand(const SessionWiring& wiring);

// true when the database CurrentDatabasePath names has no header file yet
// and its layout file names a built-in template (number: 1..14).
bool TemplateNumberOf(uint8_t& number);

// Converts the template database CurrentDatabasePath names (its header
// file written, the records converted); false after the box that says why.
using TemplateConversion = bool (*)(const DatabaseWiring& wiring, uint8_t number);

// The work of OpenDatabaseByName: nothing for an empty name or one that
// names no file; a template database is converted first (by conversion;
// without one it is refused with a box); then the session in open mode.
// wiring.Current is null again afterwards, however it ends.
void RunOpenDatabaseByName(const SessionWiring& wiring, TemplateConversion conversion);

}  // namespace app
