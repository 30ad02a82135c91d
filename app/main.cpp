// freshsig: puts a randomly drawn quote into an e-mail signature kept as plain text (.TXT),
// rich text (.RTF) and a web page (.HTM), and writes the three result documents.
//
//   freshsig QUOTESFILE BASICFILE RESULTFILE
#include "app/run.h"

int main(int argc, char** argv) {
    return freshsig::app::run_program(argc, argv);
}
