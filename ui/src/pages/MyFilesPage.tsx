// The route's page; the My Files page lives with its parts in myfiles/.
export { default } from '../myfiles/MyFilesPage';
