// Where the process's large zero-filled buffers go.
#pragma once

// A page that the process touches for the first time costs it a fault and a fresh zeroed page,
// which is a good part of a short run. A large buffer that a run touches only a page or two of is
// placed after all the other zero-filled data, so that the small variables that every run
// touches lie on as few pages as they can, instead of around buffers they would share pages with.
#define KORVELIN_LARGE_BUFFER [[gnu::section(".lbss.korvelin")]]
