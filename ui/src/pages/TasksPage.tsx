// The route's page; the task history page lives with its parts in history/.
export { default } from '../history/TasksPage';
