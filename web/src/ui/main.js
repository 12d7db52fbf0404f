// The interface script.
