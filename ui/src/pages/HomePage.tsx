// The route's page; the home page lives with its parts in home/.
export { default } from '../home/HomePage';
