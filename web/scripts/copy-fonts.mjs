// Puts the page's font files into public/, from the font packages in node_modules: one file per
// weight the style sheet uses, so each @font-face names exactly one.
import { copyFileSync, mkdirSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const web = join(dirname(fileURLToPath(import.meta.url)), '..');
const pkg = (name, file) => join(web, 'node_modules', '@expo-google-fonts', name, file);
const fonts = {
  'manrope-400.ttf': pkg('manrope', '400Regular/Manrope_400Regular.ttf'),
  'manrope-500.ttf': pkg('manrope', '500Medium/Manrope_500Medium.ttf'),
  'manrope-600.ttf': pkg('manrope', '600SemiBold/Manrope_600SemiBold.ttf'),
  'manrope-700.ttf': pkg('manrope', '700Bold/Manrope_700Bold.ttf'),
  'manrope-800.ttf': pkg('manrope', '800ExtraBold/Manrope_800ExtraBold.ttf'),
  'unbounded-700.ttf': pkg('unbounded', '700Bold/Unbounded_700Bold.ttf'),
  'emoji.ttf': pkg('noto-color-emoji', '400Regular/NotoColorEmoji_400Regular.ttf'),
  'brand.ttf': pkg('poppins', '700Bold/Poppins_700Bold.ttf'),
};
mkdirSync(join(web, 'public'), { recursive: true });
for (const [name, from] of Object.entries(fonts)) copyFileSync(from, join(web, 'public', name));
