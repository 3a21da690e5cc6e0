/*
 * Walks one section of an INF file and hands each line's field 0 to the caller's visitor while the
 * file is open.
 */
#include "report/inf_reading.h"

#include "text/code_page.h"

void ReadSectionFields(const char* infPath, const char* section, FieldVisitor visit,
                       void* context) {
  if (infPath == nullptr) return;
  HINF inf = SetupOpenInfFileA(infPath, nullptr, INF_STYLE_WIN4, nullptr);
  if (inf == INVALID_HANDLE_VALUE) return;

  INFCONTEXT line;
  if (SetupFindFirstLineA(inf, section, nullptr, &line)) {
    do {
      // Lives for one pass of the loop, so a visitor must copy any text it keeps.
      char field[PathBufferSize];
      if (SetupGetStringFieldA(&line, 0, field, PathBufferSize, nullptr)) visit(field, context);
    } while (SetupFindNextLine(&line, &line));
  }
  SetupCloseInfFile(inf);
}
