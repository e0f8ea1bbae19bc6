"""vexlorin: recorders and hooks that run inside Python processes (pytest, mitmdump)."""
