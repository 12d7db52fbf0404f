// The people picker. Until it lands it offers nobody.
export function peoplePicker(_exclude) {
  const el = document.createElement('div');
  return { el, picked: () => [] };
}
