"""The images of the simulator's data files, for the rfplot command."""
