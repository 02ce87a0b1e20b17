/*
 * Holds the field tables of fourteen built-in database templates and turns a first-generation
 * database made from one of them into the current form. The tables feed two paths:
 * TemplateStoredFields gives the stored fields for a header file, TemplateFields the screen
 * layout. TemplateConverter uses both: it stages a header, reorganizes the data file through
 * ConvertRec, writes the layout file and at last renames the staged header into place. Header,
 * Layout and LayoutFieldCount are shared with the database object it derives from and must be put
 * back on each way out.
 */
#include "app/templates.h"

#include <cstring>
#include <memory>

#include "app/mainbody.h"
#include "app/messages.h"
#include "app/settings.h"
#include "app/status.h"
#include "app/values.h"
#include "platform/dos/dos.h"

using namespace engine;

namespace app {

namespace dos = platform::dos;

namespace {

// Used for cleaning up after a failure: the result of the erase is ignored, because the failure
// itself is what gets reported. The Exists test makes it callable before the file was ever
// written.
void EraseQuietly(const std::string& path) {
  if (dos::Exists(path)) dos::Erase(path);
}

// The stored layouts and forms, in template order.
// 1 BBS_001: 1467 bytes
constexpr TemplateFieldSpec BBS001[] = {
    {"BBS Name", CharField, 41, "BBS Name", CharKind, 40, 40, 2, 2, 13},
    {"BBS Sysop", CharField, 41, "BBS Sysop", CharKind, 40, 40, 3, 2, 13},
    {"Phone #1", CharField, 21, "Phone #1", CharKind, 20, 20, 5, 2, 13},
    {"Phone #2", CharField, 21, "Phone #2", CharKind, 20, 20, 6, 2, 13},
    {"Phone #3", CharField, 21, "Phone #3", CharKind, 20, 20, 7, 2, 13},
    {"Phone #4", CharField, 21, "Phone #4", CharKind, 20, 20, 8, 2, 13},
    {"Phone #5", CharField, 21, "Phone #5", CharKind, 20, 20, 9, 2, 13},
    {"Phone #6", CharField, 21, "Phone #6", CharKind, 20, 20, 10, 2, 13},
    {"Phone #7", CharField, 21, "Phone #7", CharKind, 20, 20, 11, 2, 13},
    {"Ref. #1", CharField, 26, "", CharKind, 25, 25, 5, 34, 34},
    {"Ref. #2", CharField, 26, "", CharKind, 25, 25, 6, 34, 34},
    {"Ref. #3", CharField, 26, "", CharKind, 25, 25, 7, 34, 34},
    {"Ref. #4", CharField, 26, "", CharKind, 25, 25, 8, 34, 34},
    {"Ref. #5", CharField, 26, "", CharKind, 25, 25, 9, 34, 34},
    {"Ref. #6", CharField, 26, "", CharKind, 25, 25, 10, 34, 34},
    {"Ref. #7", CharField, 26, "", CharKind, 25, 25, 11, 34, 34},
    {"Sub. Fee", CharField, 16, "Sub. Fee", CharKind, 15, 15, 13, 2, 13},
    {"Sub. Date", CharField, 11, "Sub. Date", CharKind, 10, 10, 14, 2, 13},
    {"Notes", MemoField, 1025, "Notes", MemoKind, 1024, 40, 15, 2, 13},
};
// 2 BBS_002: 1643 bytes
constexpr TemplateFieldSpec BBS002[] = {
    {"BBS Name", CharField, 41, "BBS Name", CharKind, 40, 40, 2, 2, 13},
    {"BBS Sysop", CharField, 41, "BBS Sysop", CharKind, 40, 40, 3, 2, 13},
    {"Address 1", CharField, 41, "Address 1", CharKind, 40, 40, 4, 2, 13},
    {"Address 2", CharField, 41, "Address 2", CharKind, 40, 40, 5, 2, 13},
    {"City", CharField, 26, "City", CharKind, 25, 25, 6, 2, 13},
    {"State", CharField, 26, "State", CharKind, 25, 25, 7, 2, 13},
    {"Zip Code", CharField, 16, "Zip Code", CharKind, 15, 15, 8, 2, 13},
    {"Country", CharField, 26, "Country", CharKind, 25, 25, 9, 2, 13},
    {"Phone #1", CharField, 21, "Phone #1", CharKind, 20, 20, 11, 2, 13},
    {"Phone #2", CharField, 21, "Phone #2", CharKind, 20, 20, 12, 2, 13},
    {"Phone #3", CharField, 21, "Phone #3", CharKind, 20, 20, 13, 2, 13},
    {"Phone #4", CharField, 21, "Phone #4", CharKind, 20, 20, 14, 2, 13},
    {"Phone #5", CharField, 21, "Phone #5", CharKind, 20, 20, 15, 2, 13},
    {"Phone #6", CharField, 21, "Phone #6", CharKind, 20, 20, 16, 2, 13},
    {"Phone #7", CharField, 21, "Phone #7", CharKind, 20, 20, 17, 2, 13},
    {"Ref. #1", CharField, 26, "", CharKind, 25, 25, 11, 34, 34},
    {"Ref. #2", CharField, 26, "", CharKind, 25, 25, 12, 34, 34},
    {"Ref. #3", CharField, 26, "", CharKind, 25, 25, 13, 34, 34},
    {"Ref. #4", CharField, 26, "", CharKind, 25, 25, 14, 34, 34},
    {"Ref. #5", CharField, 26, "", CharKind, 25, 25, 15, 34, 34},
    {"Ref. #6", CharField, 26, "", CharKind, 25, 25, 16, 34, 34},
    {"Ref. #7", CharField, 26, "", CharKind, 25, 25, 17, 34, 34},
    {"Sub. Fee", CharField, 16, "Sub. Fee", CharKind, 15, 15, 18, 2, 13},
    {"Sub. Date", CharField, 11, "Sub. Date", CharKind, 10, 10, 18, 35, 46},
    {"Notes", MemoField, 1025, "Notes", MemoKind, 1024, 40, 19, 2, 13},
};
// 3 BUSI001: 2550 bytes
constexpr TemplateFieldSpec BUSI001[] = {
    {"Company", CharField, 46, "Company", CharKind, 45, 45, 2, 2, 13},
    {"Address 1", CharField, 41, "Address 1", CharKind, 40, 40, 3, 2, 13},
    {"Address 2", CharField, 41, "Address 2", CharKind, 40, 40, 4, 2, 13},
    {"City", CharField, 26, "City", CharKind, 25, 25, 5, 2, 13},
    {"State", CharField, 3, "State", CharKind, 2, 2, 6, 2, 13},
    {"Zip Code", CharField, 11, "Zip Code", CharKind, 10, 10, 7, 2, 13},
    {"Phone #1", CharField, 13, "Phone #1", CharKind, 12, 12, 9, 2, 13},
    {"Phone #2", CharField, 13, "Phone #2", CharKind, 12, 12, 10, 2, 13},
    {"Phone #3", CharField, 13, "Phone #3", CharKind, 12, 12, 11, 2, 13},
    {"Phone #4", CharField, 13, "Phone #4", CharKind, 12, 12, 12, 2, 13},
    {"Phone #5", CharField, 13, "Phone #5", CharKind, 12, 12, 13, 2, 13},
    {"Ref #1", CharField, 26, "", CharKind, 25, 25, 9, 34, 34},
    {"Ref #2", CharField, 26, "", CharKind, 25, 25, 10, 34, 34},
    {"Ref #3", CharField, 26, "", CharKind, 25, 25, 11, 34, 34},
    {"Ref #4", CharField, 26, "", CharKind, 25, 25, 12, 34, 34},
    {"Ref #5", CharField, 26, "", CharKind, 25, 25, 13, 34, 34},
    {"Contact 1", CharField, 41, "Contact 1", CharKind, 40, 40, 15, 2, 13},
    {"Contact 2", CharField, 41, "Contact 2", CharKind, 40, 40, 16, 2, 13},
    {"Customer #", CharField, 26, "Customer#", CharKind, 25, 25, 17, 2, 13},
    {"Account #", CharField, 26, "Account #", CharKind, 25, 25, 18, 2, 13},
    {"Notes", MemoField, 2049, "Notes", MemoKind, 2048, 40, 19, 2, 13},
};
// 4 BUSI002: 2644 bytes
constexpr TemplateFieldSpec BUSI002[] = {
    {"Company", CharField, 46, "Company", CharKind, 45, 45, 2, 2, 13},
    {"Address 1", CharField, 41, "Address 1", CharKind, 40, 40, 3, 2, 13},
    {"Address 2", CharField, 41, "Address 2", CharKind, 40, 40, 4, 2, 13},
    {"City", CharField, 26, "City", CharKind, 25, 25, 5, 2, 13},
    {"State", CharField, 26, "State", CharKind, 25, 25, 6, 2, 13},
    {"Zip Code", CharField, 16, "Zip Code", CharKind, 15, 15, 7, 2, 13},
    {"Country", CharField, 26, "Country", CharKind, 25, 25, 8, 2, 13},
    {"Phone #1", CharField, 21, "Phone #1", CharKind, 20, 20, 10, 2, 13},
    {"Phone #2", CharField, 21, "Phone #2", CharKind, 20, 20, 11, 2, 13},
    {"Phone #3", CharField, 21, "Phone #3", CharKind, 20, 20, 12, 2, 13},
    {"Phone #4", CharField, 21, "Phone #4", CharKind, 20, 20, 13, 2, 13},
    {"Phone #5", CharField, 21, "Phone #5", CharKind, 20, 20, 14, 2, 13},
    {"Ref #1", CharField, 26, "", CharKind, 25, 25, 10, 34, 34},
    {"Ref #2", CharField, 26, "", CharKind, 25, 25, 11, 34, 34},
    {"Ref #3", CharField, 26, "", CharKind, 25, 25, 12, 34, 34},
    {"Ref #4", CharField, 26, "", CharKind, 25, 25, 13, 34, 34},
    {"Ref #5", CharField, 26, "", CharKind, 25, 25, 14, 34, 34},
    {"Contact 1", CharField, 41, "Contact 1", CharKind, 40, 40, 15, 2, 13},
    {"Contact 2", CharField, 41, "Contact 2", CharKind, 40, 40, 16, 2, 13},
    {"Customer #", CharField, 26, "Customer#", CharKind, 25, 25, 17, 2, 13},
    {"Account #", CharField, 26, "Account #", CharKind, 25, 25, 18, 2, 13},
    {"Notes", MemoField, 2049, "Notes", MemoKind, 2048, 40, 19, 2, 13},
};
// 5 GENE001: 1275 bytes
constexpr TemplateFieldSpec GENE001[] = {
    {"Field #1", CharField, 41, "Field #1", CharKind, 40, 40, 2, 2, 13},
    {"Field #2", CharField, 41, "Field #2", CharKind, 40, 40, 3, 2, 13},
    {"Field #3", CharField, 41, "Field #3", CharKind, 40, 40, 4, 2, 13},
    {"Field #4", CharField, 41, "Field #4", CharKind, 40, 40, 5, 2, 13},
    {"Field #5", CharField, 41, "Field #5", CharKind, 40, 40, 6, 2, 13},
    {"Field #6", CharField, 41, "Field #6", CharKind, 40, 40, 7, 2, 13},
    {"Notes", MemoField, 1025, "Notes", MemoKind, 1024, 40, 8, 2, 13},
};
// 6 GENE002: 1521 bytes
constexpr TemplateFieldSpec GENE002[] = {
    {"Field #1", CharField, 41, "Field #1", CharKind, 40, 40, 2, 2, 13},
    {"Field #2", CharField, 41, "Field #2", CharKind, 40, 40, 3, 2, 13},
    {"Field #3", CharField, 41, "Field #3", CharKind, 40, 40, 4, 2, 13},
    {"Field #4", CharField, 41, "Field #4", CharKind, 40, 40, 5, 2, 13},
    {"Field #5", CharField, 41, "Field #5", CharKind, 40, 40, 6, 2, 13},
    {"Field #6", CharField, 41, "Field #6", CharKind, 40, 40, 7, 2, 13},
    {"Field #7", CharField, 41, "Field #7", CharKind, 40, 40, 8, 2, 13},
    {"Field #8", CharField, 41, "Field #8", CharKind, 40, 40, 9, 2, 13},
    {"Field #9", CharField, 41, "Field #9", CharKind, 40, 40, 10, 2, 13},
    {"Field #10", CharField, 41, "Field #10", CharKind, 40, 40, 11, 2, 13},
    {"Field #11", CharField, 41, "Field #11", CharKind, 40, 40, 12, 2, 13},
    {"Field #12", CharField, 41, "Field #12", CharKind, 40, 40, 13, 2, 13},
    {"Notes", MemoField, 1025, "Notes", MemoKind, 1024, 40, 14, 2, 13},
};
// 7 GENE003: 1857 bytes
constexpr TemplateFieldSpec GENE003[] = {
    {"Field #1", CharField, 46, "Field #1", CharKind, 45, 45, 1, 2, 13},
    {"Field #2", CharField, 46, "Field #2", CharKind, 45, 45, 2, 2, 13},
    {"Field #3", CharField, 46, "Field #3", CharKind, 45, 45, 3, 2, 13},
    {"Field #4", CharField, 46, "Field #4", CharKind, 45, 45, 4, 2, 13},
    {"Field #5", CharField, 46, "Field #5", CharKind, 45, 45, 5, 2, 13},
    {"Field #6", CharField, 46, "Field #6", CharKind, 45, 45, 6, 2, 13},
    {"Field #7", CharField, 46, "Field #7", CharKind, 45, 45, 7, 2, 13},
    {"Field #8", CharField, 46, "Field #8", CharKind, 45, 45, 8, 2, 13},
    {"Field #9", CharField, 46, "Field #9", CharKind, 45, 45, 9, 2, 13},
    {"Field #10", CharField, 46, "Field #10", CharKind, 45, 45, 10, 2, 13},
    {"Field #11", CharField, 46, "Field #11", CharKind, 45, 45, 11, 2, 13},
    {"Field #12", CharField, 46, "Field #12", CharKind, 45, 45, 12, 2, 13},
    {"Field #13", CharField, 46, "Field #13", CharKind, 45, 45, 13, 2, 13},
    {"Field #14", CharField, 46, "Field #14", CharKind, 45, 45, 14, 2, 13},
    {"Field #15", CharField, 46, "Field #15", CharKind, 45, 45, 15, 2, 13},
    {"Field #16", CharField, 46, "Field #16", CharKind, 45, 45, 16, 2, 13},
    {"Field #17", CharField, 46, "Field #17", CharKind, 45, 45, 17, 2, 13},
    {"Field #18", CharField, 46, "Field #18", CharKind, 45, 45, 18, 2, 13},
    {"Notes", MemoField, 1025, "Notes", MemoKind, 1024, 45, 19, 2, 13},
};
// 8 INSU001: 1350 bytes
constexpr TemplateFieldSpec INSU001[] = {
    {"Policy Name", CharField, 41, "Policy Name", CharKind, 40, 40, 2, 2, 20},
    {"Policy Number", CharField, 41, "Policy Number", CharKind, 40, 40, 3, 2, 20},
    {"Policy Covers", CharField, 41, "Policy Covers", CharKind, 40, 40, 4, 2, 20},
    {"Ins. Company", CharField, 41, "Ins. Company", CharKind, 40, 40, 6, 2, 20},
    {"Ins. Agency", CharField, 41, "Ins. Agency", CharKind, 40, 40, 7, 2, 20},
    {"Agent's Name", CharField, 41, "Agent's Name", CharKind, 40, 40, 9, 2, 20},
    {"Agent's Phone", CharField, 21, "Agent's Phone", CharKind, 20, 20, 10, 2, 20},
    {"Eff. Date", CharField, 11, "Effective Date", CharKind, 10, 10, 11, 2, 20},
    {"Exp. Date", CharField, 11, "Expiration Date", CharKind, 10, 10, 12, 2, 20},
    {"Policy Value", CharField, 16, "Policy Value", CharKind, 15, 15, 14, 2, 20},
    {"Cash-In Value", CharField, 16, "Cash-In Value", CharKind, 15, 15, 15, 2, 20},
    {"Notes", MemoField, 1025, "Notes", MemoKind, 1024, 40, 16, 2, 20},
};
// 9 LIBR001: 1307 bytes
constexpr TemplateFieldSpec LIBR001[] = {
    {"Title", CharField, 41, "Title", CharKind, 40, 40, 2, 2, 13},
    {"Sub-Title", CharField, 41, "Sub-Title", CharKind, 40, 40, 3, 2, 13},
    {"Author", CharField, 41, "Author", CharKind, 40, 40, 4, 2, 13},
    {"Publisher", CharField, 41, "Publisher", CharKind, 40, 40, 6, 2, 13},
    {"ISBN", CharField, 26, "ISBN", CharKind, 25, 25, 7, 2, 13},
    {"Subject", CharField, 41, "Subject", CharKind, 40, 40, 9, 2, 13},
    {"Category", CharField, 41, "Category", CharKind, 40, 40, 10, 2, 13},
    {"Year", CharField, 6, "Year", CharKind, 5, 5, 11, 2, 13},
    {"Notes", MemoField, 1025, "Notes", MemoKind, 1024, 40, 12, 2, 13},
};
// 10 PERS001: 2411 bytes
constexpr TemplateFieldSpec PERS001[] = {
    {"Name", CharField, 41, "Name", CharKind, 40, 40, 2, 2, 13},
    {"Address 1", CharField, 41, "Address 1", CharKind, 40, 40, 3, 2, 13},
    {"Address 2", CharField, 41, "Address 2", CharKind, 40, 40, 4, 2, 13},
    {"City", CharField, 26, "City", CharKind, 25, 25, 5, 2, 13},
    {"State", CharField, 3, "State", CharKind, 2, 2, 6, 2, 13},
    {"Zip Code", CharField, 11, "Zip Code", CharKind, 10, 10, 7, 2, 13},
    {"Phone #1", CharField, 13, "Phone #1", CharKind, 12, 12, 9, 2, 13},
    {"Phone #2", CharField, 13, "Phone #2", CharKind, 12, 12, 10, 2, 13},
    {"Phone #3", CharField, 13, "Phone #3", CharKind, 12, 12, 11, 2, 13},
    {"Phone #4", CharField, 13, "Phone #4", CharKind, 12, 12, 12, 2, 13},
    {"Phone #5", CharField, 13, "Phone #5", CharKind, 12, 12, 13, 2, 13},
    {"Ref #1", CharField, 26, "", CharKind, 25, 25, 9, 35, 35},
    {"Ref #2", CharField, 26, "", CharKind, 25, 25, 10, 35, 35},
    {"Ref #3", CharField, 26, "", CharKind, 25, 25, 11, 35, 35},
    {"Ref #4", CharField, 26, "", CharKind, 25, 25, 12, 35, 35},
    {"Ref #5", CharField, 26, "", CharKind, 25, 25, 13, 35, 35},
    {"Notes", MemoField, 2049, "Notes", MemoKind, 2048, 40, 14, 2, 13},
};
// 11 PERS002: 2505 bytes
constexpr TemplateFieldSpec PERS002[] = {
    {"Name", CharField, 41, "Name", CharKind, 40, 40, 2, 2, 13},
    {"Address 1", CharField, 41, "Address 1", CharKind, 40, 40, 3, 2, 13},
    {"Address 2", CharField, 41, "Address 2", CharKind, 40, 40, 4, 2, 13},
    {"City", CharField, 26, "City", CharKind, 25, 25, 5, 2, 13},
    {"State", CharField, 26, "State", CharKind, 25, 25, 6, 2, 13},
    {"Zip Code", CharField, 16, "Zip Code", CharKind, 15, 15, 7, 2, 13},
    {"Country", CharField, 26, "Country", CharKind, 25, 25, 8, 2, 13},
    {"Phone #1", CharField, 21, "Phone #1", CharKind, 20, 20, 10, 2, 13},
    {"Phone #2", CharField, 21, "Phone #2", CharKind, 20, 20, 11, 2, 13},
    {"Phone #3", CharField, 21, "Phone #3", CharKind, 20, 20, 12, 2, 13},
    {"Phone #4", CharField, 21, "Phone #4", CharKind, 20, 20, 13, 2, 13},
    {"Phone #5", CharField, 21, "Phone #5", CharKind, 20, 20, 14, 2, 13},
    {"Ref #1", CharField, 26, "", CharKind, 25, 25, 10, 35, 35},
    {"Ref #2", CharField, 26, "", CharKind, 25, 25, 11, 35, 35},
    {"Ref #3", CharField, 26, "", CharKind, 25, 25, 12, 35, 35},
    {"Ref #4", CharField, 26, "", CharKind, 25, 25, 13, 35, 35},
    {"Ref #5", CharField, 26, "", CharKind, 25, 25, 14, 35, 35},
    {"Notes", MemoField, 2049, "Notes", MemoKind, 2048, 40, 15, 2, 13},
};
// 12 RECI001: 4263 bytes
constexpr TemplateFieldSpec RECI001[] = {
    {"Name", CharField, 41, "Name", CharKind, 40, 40, 2, 2, 13},
    {"Category", CharField, 41, "Category", CharKind, 40, 40, 3, 2, 13},
    {"Source", CharField, 41, "Source", CharKind, 40, 40, 4, 2, 13},
    {"Servings", CharField, 6, "Servings", CharKind, 5, 5, 6, 2, 13},
    {"Calories", CharField, 6, "Calories", CharKind, 5, 5, 7, 2, 13},
    {"Fat", CharField, 6, "Fat", CharKind, 5, 5, 8, 2, 13},
    {"Rating", CharField, 21, "Rating", CharKind, 20, 20, 10, 2, 13},
    {"Notes", MemoField, 4097, "Directions", MemoKind, 4096, 40, 11, 2, 13},
};
// 13 SOFT001: 2333 bytes
constexpr TemplateFieldSpec SOFT001[] = {
    {"Product Name", CharField, 41, "Product Name", CharKind, 40, 40, 2, 2, 18},
    {"Version", CharField, 11, "Version", CharKind, 10, 10, 3, 2, 18},
    {"Company/Author", CharField, 41, "Company/Author", CharKind, 40, 40, 4, 2, 18},
    {"Serial #", CharField, 26, "Serial #", CharKind, 25, 25, 6, 2, 18},
    {"Registration #", CharField, 26, "Registration #", CharKind, 25, 25, 7, 2, 18},
    {"Registered To", CharField, 41, "Registered To", CharKind, 40, 40, 8, 2, 18},
    {"Date Purchased", CharField, 11, "Date Purchased", CharKind, 10, 10, 10, 2, 18},
    {"Purchased From", CharField, 41, "Purchased From", CharKind, 40, 40, 11, 2, 18},
    {"Phone #1", CharField, 21, "Phone #1", CharKind, 20, 20, 13, 2, 18},
    {"Phone #2", CharField, 21, "Phone #2", CharKind, 20, 20, 14, 2, 18},
    {"Notes", MemoField, 2049, "Notes", MemoKind, 2048, 40, 15, 2, 18},
};
// 14 TRAD001: 469 bytes. "Price" and "Comment 1" are shown as the texts of
// 15 and 65 characters that they are stored as.
constexpr TemplateFieldSpec TRAD001[] = {
    {"Category", CharField, 66, "Category", CharKind, 65, 45, 2, 2, 15},
    {"Item", CharField, 66, "Item", CharKind, 65, 45, 3, 2, 15},
    {"Description", CharField, 66, "Description", CharKind, 65, 45, 4, 2, 15},
    {"Price", CharField, 16, "Price", CharKind, 15, 15, 5, 2, 15},
    {"Price Descrip", CharField, 11, "", CharKind, 10, 10, 5, 32, 32},
    {"Contact", CharField, 66, "Contact", CharKind, 65, 45, 7, 2, 15},
    {"City", CharField, 26, "City", CharKind, 25, 25, 8, 2, 15},
    {"State", CharField, 3, "State", CharKind, 2, 2, 9, 2, 15},
    {"Phone #1", CharField, 13, "Phone #1", CharKind, 12, 12, 10, 2, 15},
    {"Best Time", CharField, 66, "Best Time", CharKind, 65, 45, 11, 2, 15},
    {"Comment", CharField, 66, "Comment 1", CharKind, 65, 45, 12, 2, 15},
};

// Ties a template's name to its table. The span only points at one of the constexpr arrays above,
// which live as long as the program, so the entries and the spans given out by TemplateTable stay
// valid.
struct TemplateEntry {
  const char* Name;
  // The columns of a row: stored name, type and size come first, then the prompt, kind, length,
  // shown width, row, prompt column and field column. The stored size is one more than the length,
  // as with "State" in BUSI001, 3 for a length of 2. A record is a four-byte deletion mark and
  // these sizes: GENE001 has six fields of 41 and one of 1025, so 6 * 41 + 1025 + 4 = 1275 bytes.
  std::span<const TemplateFieldSpec> Fields;
};

// The position is the template number less one: BBS_001 is number 1 at index 0, TRAD001 number 14
// at index 13. Moving an entry would make a number stand for another record layout, and a
// conversion would then split the records at the wrong places.
const TemplateEntry Templates[TemplateCount] = {
    {"BBS_001", BBS001},  {"BBS_002", BBS002},  {"BUSI001", BUSI001}, {"BUSI002", BUSI002}, {"GENE001", GENE001},
    {"GENE002", GENE002}, {"GENE003", GENE003}, {"INSU001", INSU001}, {"LIBR001", LIBR001}, {"PERS001", PERS001},
    {"PERS002", PERS002}, {"RECI001", RECI001}, {"SOFT001", SOFT001}, {"TRAD001", TRAD001},
};

bool Known(uint8_t templateNr) { return templateNr >= 1 && templateNr <= TemplateCount; }

}  // namespace

std::span<const TemplateFieldSpec> TemplateTable(uint8_t templateNr) {
  if (!Known(templateNr)) return {};
  return Templates[templateNr - 1].Fields;
}

std::string TemplateName(uint8_t templateNr) { return Known(templateNr) ? Templates[templateNr - 1].Name : ""; }

// Keeps only what the data file needs of each row and leaves the screen columns out. The order
// must stay that of the table, since it fixes where each value sits in the record: in BBS_001 the
// name starts at byte 4, after the deletion mark, and the sysop at 4 + 41 = 45.
std::vector<StagedField> TemplateStoredFields(uint8_t templateNr) {
  std::vector<StagedField> out;
  for (const TemplateFieldSpec& f : TemplateTable(templateNr)) out.push_back({f.Name, f.Type, f.Size});
  return out;
}

bool OldTemplateHeader(uint8_t templateNr, const std::string& path) {
  return WriteHeaderFileAt(path, TemplateStoredFields(templateNr));
}

// Appends one field to list, after those already there. The values that have no parameter are the
// same for each field: shown in the browser, order 1 in both the browser and the tab sequence, not
// deleted. False means that the list could not take the entry.
bool AddTemplateField(FieldLayoutList& list, uint8_t fType, const std::string& prompt, uint8_t pRow, uint8_t pCol,
                      uint8_t fRow, uint8_t fCol, uint16_t fLength, uint8_t displayLen, uint8_t decimalPlaces) {
  FieldLayout e;
  e.FType = fType;
  // The prompt holds 15 characters and the rest is cut off. "Expiration Date" in INSU001 fills it
  // exactly.
  e.FPrompt = platform::Text<15>::Cut(prompt);
  e.PRow = pRow;
  e.PCol = pCol;
  e.FRow = fRow;
  e.FCol = fCol;
  e.FLength = fLength;
  e.DisplayLen = displayLen;
  e.DecimalPlaces = decimalPlaces;
  e.BrowserDisplay = true;
  e.BrowserOrder = 1;
  e.TabOrder = 1;
  e.Deleted = false;
  return list.Append(e) != nullptr;
}

// Appends the template's fields to the database's layout and writes the layout file. It does not
// empty the layout first, so a caller starting over has to clear it, as Run does. When an append
// fails, the entries added so far stay in the layout, and clearing them is left to the caller too.
bool TemplateFields(uint8_t templateNr, DatabaseFile& database) {
  for (const TemplateFieldSpec& f : TemplateTable(templateNr)) {
    // A row has one Row value, used for the prompt and its field alike, so both stand on one
    // screen line. Where the prompt is empty, as for "Ref. #1", the table gives prompt and field
    // the same column. The 2 goes to DecimalPlaces for each field.
    if (!AddTemplateField(database.Layout(), f.FType, f.Prompt, f.Row, f.PCol, f.Row, f.FCol, f.FLength, f.DisplayLen,
                          2)) {
      Say(" Error! ", "Out Of Memory");
      return false;
    }
  }
  // Number 0 has no table, so nothing was appended; success is reported without a layout file
  // being written.
  if (templateNr == 0) return true;
  // The fit needs a header that is loaded and has fields. During a conversion Header points at
  // TemplateHeader, which is why Run switches it back only after this call.
  if (database.Header != nullptr && database.Header->Loaded() && database.Header->FieldCount() > 0)
    FitLayoutToHeader(database.Layout(), *database.Header);
  LayoutFieldCount = static_cast<uint8_t>(database.Layout().Count());
  return database.WriteLayoutFile();
}

// ---- the converter ---------------------------------------------------------------

TemplateConverter::~TemplateConverter() {
  // Run points Header at the member TemplateHeader. That member is gone before the base class
  // destructor runs, so the pointer is turned away from it first; this covers a return from Run at
  // any point.
  Header = &CurrentHeaderFile;
  TemplateHeader.Destroy();
}

// Converts the database at CurrentDatabasePath; true only when the data file, the layout file and
// the header are all in place. The checks come first, then the staged header, which describes the
// records for the reorganization and for fitting the layout. With the stem BOOKS it reads
// BOOKS.INF, ends by creating BOOKS.DBH, and refuses to start while BOOKS.SAV exists.
bool TemplateConverter::Run() {
  const std::string stem = DatabaseStem(CurrentDatabasePath);
  const std::string staged = StagedHeaderPath();
  HeaderFilePath = stem + ".DBH";
  // The common way out for a failure: shows text, removes the staged header, points Header back
  // and empties the layout, then gives Run its false. An empty text means no box from here. The
  // failed rename at the end does not use it, because the staged file must be kept there.
  auto fail = [&](const std::string& text) {
    if (!text.empty()) Say(" Error! ", text);
    EraseQuietly(staged);
    Header = &CurrentHeaderFile;
    Layout().Clear();
    LayoutFieldCount = 0;
    return false;
  };
  if (!Known(template_) || dos::Exists(HeaderFilePath))
    return fail("The database " + CurrentDatabasePath + " could not be converted.");
  // A save file may hold the only full copy of the records.
  if (dos::Exists(stem + ".SAV")) return fail(BeingRebuiltText);

  // The description and window corners of the first generation stay.
  InfHeader inf;
  // Read while nothing has been written yet, so a bad file stops the work before the data file is
  // touched. TemplateFields writes the layout file later, with these values already set.
  if (!ReadInfHeader(stem + ".INF", false, inf).Ok())
    return fail("The file " + stem + ".INF" + " could not be read correctly!");
  DatabaseDescription = inf.Description;
  WindowCorners = inf.Corners;

  if (!OldTemplateHeader(template_, staged)) return fail("");
  // Opening the file just written loads its field table into TemplateHeader. The file is closed
  // again at once, yet the loaded table goes on serving RecordLength, FieldCount and ConvertRec
  // below, and the later rename finds the file no longer held open by this object.
  AppStatus st = TemplateHeader.Open(staged);
  if (st.Ok()) st = TemplateHeader.Close();
  if (!st.Ok()) return fail("Could not open header file!");

  // From here the database object describes its records through the template's header. These
  // values are set before KeyLengths, which is given only the array to fill.
  Header = &TemplateHeader;
  RecordLength = TemplateHeader.RecordLength();
  FieldCount = TemplateHeader.FieldCount();
  // One key for each field but field 0, the deletion mark, which ConvertRec leaves out of its
  // copying as well. A header of 20 fields gives 19 keys.
  KeyCount = static_cast<uint8_t>(FieldCount - 1);
  Layout().Clear();
  KeyDefinitions keys;
  KeyLengths(keys);

  OpenRebuildWindow();
  const bool ok =
      ReorganizeConverting(stem, RecordLength, RecordLength, KeyCount, keys,
                           {.AddEmptyKeys = true, .SaveMode = Settings.UseSaveMode, .Net = Settings.NetworkType != 0});
  if (!ok) {
    // The engine has said why and put the old data file back.
    CloseRebuildWindow();
    return fail("Could not reorganize data file.");
  }
  // The reorganized Fileblock is closed before the layout and header files are touched. The
  // qualified name picks FileblockObject's own Close, whatever a derived class may define. On a
  // failure the rebuild window goes first, so that it is gone when fail shows its box.
  if (!FileblockObject::Close()) {
    CloseRebuildWindow();
    return fail("The file " + CurrentDatabasePath + " could not be closed.");
  }
  CloseRebuildWindow();

  // The records keep their layout, so until the header is in place the
  // database is still a sound template database: the layout file goes
  // first (a failure leaves the old one), the header last.
  if (!TemplateFields(template_, *this)) return fail("");
  // Only now, with the layout fitted and written, can Header leave the template's header. The
  // layout was filled just to be written out, so it is emptied and the count set to 0, the same
  // state that fail leaves.
  Header = &CurrentHeaderFile;
  Layout().Clear();
  LayoutFieldCount = 0;
  if (!dos::Rename(staged, HeaderFilePath).Ok()) {
    // The staged header stays: the next open puts it in place.
    Say(" Error! ", "The file " + HeaderFilePath + " could not be created!");
    return false;
  }
  Say(" Information ", "Database reorganized successfully!");
  return true;
}

// Builds one new record from an old one, both laid out by TemplateHeader; each buffer must hold
// RecordLength bytes. The size does not change, so length is left as it came in.
bool TemplateConverter::ConvertRec(void* oldRec, void* newRec, uint16_t& length) {
  (void)length;
  const HeaderFile& h = TemplateHeader;
  const auto* from = static_cast<const uint8_t*>(oldRec);
  auto* to = static_cast<uint8_t*>(newRec);
  int32_t del = 0;
  // The mark is the record's first four bytes. memcpy is used because a byte buffer need not be
  // aligned for an int32_t. A nonzero mark returns false with newRec untouched, so a deleted
  // record is not converted.
  std::memcpy(&del, from, sizeof del);
  if (del != 0) return false;
  // Zeroing the whole record sets the deletion mark to 0 and clears the bytes behind a value
  // shorter than its field, so nothing of the buffer's former contents gets into the new record.
  std::memset(to, 0, h.RecordLength());
  // Starts at 1 to leave the mark alone. Source and target use the same header and index, so a
  // value lands at the place it came from: for GENE001, with seven fields after the mark, i runs
  // from 1 to 7.
  for (uint16_t i = 1; i < h.FieldCount(); ++i) CopyFieldValue(h, to, i, h, from, i);
  return true;
}

// The converter lives only for this call; its destructor resets Header and destroys TemplateHeader
// after Run's result has been taken.
bool ConvertTemplateDatabase(const DatabaseWiring& wiring, uint8_t templateNr) {
  TemplateConverter converter(wiring, templateNr);
  return converter.Run();
}

}  // namespace app
