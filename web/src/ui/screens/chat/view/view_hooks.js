// The viewers as the chat view reaches them, through here so a page test can watch them being
// asked.
import { openVideo } from '../../../components/video_player/video_player.js';
import { openViewer } from '../../../components/viewer/viewer.js';

export const viewHooks = {
  openViewer,
  openVideo,
};
