// What the chat view calls beyond itself at run time: the opening module lends the head and
// the placeholder (it imports the group menu, so it cannot be imported back), and the viewers
// are reached through here so a page test can watch them being asked.
import { openVideo } from '../../../components/video_player/video_player.js';
import { openViewer } from '../../../components/viewer/viewer.js';

export const viewHooks = {
  renderHead: () => {},
  closeChat: () => {},
  openViewer,
  openVideo,
};
