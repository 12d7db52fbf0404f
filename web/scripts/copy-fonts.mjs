// Puts the four font files of the page into public/, from the font packages in node_modules.
import { copyFileSync, mkdirSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const web = join(dirname(fileURLToPath(import.meta.url)), '..');
const pkg = (name, file) => join(web, 'node_modules', '@expo-google-fonts', name, file);
const fonts = {
  'manrope.ttf': pkg('manrope', '500Medium/Manrope_500Medium.ttf'),
  'unbounded.ttf': pkg('unbounded', '700Bold/Unbounded_700Bold.ttf'),
  'emoji.ttf': pkg('noto-color-emoji', '400Regular/NotoColorEmoji_400Regular.ttf'),
  'brand.ttf': pkg('poppins', '700Bold/Poppins_700Bold.ttf'),
};
mkdirSync(join(web, 'public'), { recursive: true });
for (const [name, from] of Object.entries(fonts)) copyFileSync(from, join(web, 'public', name));
