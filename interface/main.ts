// The interface's entry: notifications stay 300 s unless they set their own duration, then start.
import { notification } from 'ant-design-vue';
import 'ant-design-vue/dist/reset.css';
import { bootstrapApp } from './frame/bootstrap';
import { installAreas } from './areas';

notification.config({ duration: 300 });
installAreas();
void bootstrapApp();
