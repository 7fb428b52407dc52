/* Gathers the functions that carry [[gnu::hot]] (the compiler puts them in
   .text.hot) into an output section of their own, before .text, and names
   its bounds, so that the program can bring the code of a cycle back into
   the caches in one sweep after a long sleep (WarmCycleCode). INSERT keeps
   the linker's own script for everything else. */
SECTIONS
{
  .text.bellscan_cycle :
  {
    PROVIDE_HIDDEN(__bellscan_cycle_code_start = .);
    *(.text.hot .text.hot.*)
    PROVIDE_HIDDEN(__bellscan_cycle_code_end = .);
  }
}
INSERT BEFORE .text;
