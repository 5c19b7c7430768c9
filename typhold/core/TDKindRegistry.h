// The kind registry: the one place where the core names every kind of the
// library, so that the type manager's start can enter them all.
#pragma once

// Enters the factory of every kind of the library in the type-code factory
// table. Called by the type manager's start on tables its stop left empty.
void TDRegisterLibraryKinds();
