// The colour picker.
export function colorPicker(_row) {}
