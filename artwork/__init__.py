"""Shared pieces of the artwork pipeline: every bitmap of the panel is drawn by code
with cairo and stored as an uncompressed 8-bit Windows bitmap with a 256-colour
palette."""
