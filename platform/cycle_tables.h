// The few constant tables that every cycle of the program reads, gathered
// in one section of their own. The linker places a section its script does
// not name whole and apart, so the tables share one page instead of each
// lying among its own file's constants; a woken cycle then brings in one
// page for all of them (see docs/ARCHITECTURE.md, "What a cycle costs").
// Only tables without pointers belong here: a pointer in a position-
// independent program is relocated at start, which takes writable memory.
#ifndef BELLSCAN_PLATFORM_CYCLE_TABLES_H_
#define BELLSCAN_PLATFORM_CYCLE_TABLES_H_

#define CYCLE_TABLE [[gnu::section("bellscan_cycle_tables")]]

#endif  // BELLSCAN_PLATFORM_CYCLE_TABLES_H_
