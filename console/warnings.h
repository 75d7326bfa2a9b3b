// The lines kessvald writes on standard error about its key: standard
// output, the screens, stays as it is.
#pragma once

// When the store holds named records and the key reads none of their
// names, says so.
void WarnIfKeyReadsNoName();

// When the key is the default one the program was built with, says that the
// store just created is made under it.
void WarnIfStoreMadeUnderDefaultKey();
