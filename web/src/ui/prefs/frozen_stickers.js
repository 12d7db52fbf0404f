// With moving stickers off (body class `no-anim-stk`) every sticker and GIF picture that loads is
// replaced by its first frame, once.
export function freezePicture(img) {
  if (img.dataset.frozen) return;
  img.dataset.frozen = '1';
  try {
    const canvas = document.createElement('canvas');
    canvas.width = img.naturalWidth;
    canvas.height = img.naturalHeight;
    canvas.getContext('2d').drawImage(img, 0, 0);
    img.src = canvas.toDataURL('image/png');
  } catch {
    // a picture that cannot be drawn keeps moving
  }
}

export function installFrozenStickers(doc = document) {
  doc.addEventListener(
    'load',
    (e) => {
      const img = e.target;
      if (!(img instanceof HTMLImageElement) || !doc.body.classList.contains('no-anim-stk')) return;
      if (img.matches('img.stk, img.gif')) freezePicture(img);
    },
    true,
  );
}
