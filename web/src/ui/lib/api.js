// The one road to the controller. The body goes as a fresh copy, so nothing the caller keeps
// can change under a running action.
export async function api(name, body) {
  const copy = JSON.parse(JSON.stringify(body ?? {}));
  const page = window.__ombrel;
  if (!page || typeof page.api !== 'function') throw new Error('Страница не готова.');
  return page.api(name, copy);
}
