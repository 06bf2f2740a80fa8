"""Finite-size scaling of the simulator's data files, for the rfscale command."""
