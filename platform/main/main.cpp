// The program's entry point: the platform runs the one application object.
// The program takes no command line.
#include "platform/afxwin.h"

int main() { return fu::AfxWinMain(); }
