// The route's page; the forced update page lives with its parts in update/.
export { default } from '../update/ForceUpdatePage';
