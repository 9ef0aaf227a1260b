/* Added to the default layout of every program and library of a build with
   split DWARF (see TavikLibrary.cmake): drops the name index sections that
   GCC writes beside every split unit. */
SECTIONS {
  /DISCARD/ : { *(.debug_gnu_pubnames) *(.debug_gnu_pubtypes) }
}
INSERT AFTER .text;
