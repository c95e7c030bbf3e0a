import {
  ApartmentOutlined,
  HomeOutlined,
  RobotOutlined,
  RocketOutlined,
  SettingOutlined,
  ShopOutlined,
  TeamOutlined,
  UserAddOutlined,
  UserOutlined,
} from '@ant-design/icons-vue';
import type { Component } from 'vue';
import type { MenuIcon } from '../router/menus';

export const menuIcons: Record<MenuIcon, Component> = {
  home: HomeOutlined,
  user: UserOutlined,
  team: TeamOutlined,
  rocket: RocketOutlined,
  robot: RobotOutlined,
  apartment: ApartmentOutlined,
  shop: ShopOutlined,
  setting: SettingOutlined,
  usergroupAdd: UserAddOutlined,
};
